/*
 * Starts a child with its three standard streams on pipes, then feeds and drains them from one
 * poll loop until both output streams end or the deadline passes. Input and output must move in
 * the same loop: a child that fills its output pipe while the parent is still writing would leave
 * both sides blocked. Only after the loop is the child reaped and its status turned into a single
 * number.
 */
#include "run_command.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvtest {

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input, int timeoutSec) {
    CommandResult r;
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent drops its copies of the child's ends. With outPipe[1] or errPipe[1] still open
    // here, read would never return 0 and the loop could not see the end of the output.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    signal(SIGPIPE, SIG_IGN);
    size_t sent = 0;
    // Closing the write end at once gives a child that reads its input an immediate end of file.
    if (input.empty()) { close(inPipe[1]); inPipe[1] = -1; }
    else fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    const time_t deadline = time(nullptr) + timeoutSec;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inPipe[1] >= 0) fds[n++] = {inPipe[1], POLLOUT, 0};
        if (poll(fds, n, 200) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inPipe[1]) {
                ssize_t w = write(inPipe[1], input.data() + sent, input.size() - sent);
                if (w > 0) sent += size_t(w);
                if (w < 0 || sent == input.size()) { close(inPipe[1]); inPipe[1] = -1; }
                continue;
            }
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string& dst = fds[i].fd == outPipe[0] ? r.out : r.err;
            if (got > 0) dst.append(buf, size_t(got));
            else (fds[i].fd == outPipe[0] ? outOpen : errOpen) = false;
        }
        if (time(nullptr) > deadline) { kill(pid, SIGKILL); break; }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the deadline gives 128 + 9 = 137, and a path that execv could not start
    // gives 127 from the _exit above.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace korvtest
