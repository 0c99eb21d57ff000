// lh-launch: starts a helper program for the app only once the app has recorded it.
//
// Usage: lh-launch CONTROL_FD PROGRAM [ARGUMENT...]
//
// The app spawns this program with one end of a socket pair as CONTROL_FD, writes this
// process's pid and start time into its pid file, and then sends the go-ahead byte 'g'. Only
// then is PROGRAM executed in this same process (the exec keeps the pid and the start time the
// pid file names), with PROGRAM as its argv[0] and the arguments, environment, working folder,
// descriptors and signal state this process was given. So a helper exists only once it is
// listed, and a kill of the app at any moment leaves no helper the next start cannot find.
//
// When the control socket ends without the go-ahead (the app died or gave up) nothing is
// started and the exit status is 125. When PROGRAM cannot be executed, its errno value (a
// native int) goes back over the socket and the exit status is 127. A successful exec closes
// the socket, so the app reads its end as the sign that PROGRAM runs.
//
// Nothing else is done here on purpose: no signal handling, no allocation, no other file.

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char goAhead = 'g';
constexpr int usageError = 2;
constexpr int withoutGoAhead = 125;
constexpr int cannotExecute = 127;

// A descriptor number: decimal digits only, no overflow.
bool parseDescriptor(const char* text, int& fd) {
  if (*text == '\0') return false;
  long value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + (*text - '0');
    if (value > 1 << 20) return false;
  }
  fd = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int control = -1;
  if (argc < 3 || !parseDescriptor(argv[1], control)) return usageError;

  char byte = 0;
  ssize_t count = 0;
  do {
    count = ::read(control, &byte, 1);
  } while (count < 0 && errno == EINTR);
  if (count != 1 || byte != goAhead) return withoutGoAhead;

  // The socket must close with the exec, or the app could not tell a started program.
  if (::fcntl(control, F_SETFD, FD_CLOEXEC) == 0) ::execv(argv[2], argv + 2);
  const int error = errno;
  ssize_t sent = 0;
  do {
    sent = ::send(control, &error, sizeof error, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return cannotExecute;
}
