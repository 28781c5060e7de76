// Lines between block models: see korvsim/lines.h.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

namespace korvsim {

Line::Line(BlockModel& owner, const char* kind, std::string name)
    : owner_(owner), kind_(kind), name_(std::move(name)) {
  // The owner keeps the bare address of this line, so the line must not move or go away while the
  // owner's list is still in use.
  owner.lines_.push_back(this);
}

std::string Line::describe() const {
  return "block '" + owner_.name() + "': " + kind_ + " '" + name_ + "'";
}

void Line::requireWired() const {
  if (!wired()) throw Error(describe() + " is not wired");
}

}  // namespace korvsim
