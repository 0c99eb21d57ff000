/*
 * Turns changes of the kernel's mount table into signals. The constructor keeps its first reading
 * as a baseline and announces nothing for it. From then on the notifier calls tableChanged, which
 * reads and parses the whole table again and compares its mount ids with the kept map.
 */
#include "app/shell/MountWatcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <sstream>

namespace lh {
namespace {

// Mount points in mountinfo escape blanks, tabs, newlines and backslashes as three octal digits.
std::string unescapeOctal(const std::string& field) {
  std::string result;
  result.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // All three digits must still lie inside the field; a backslash without them is copied as it
    // stands. For "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a blank.
    const bool escape = field[i] == '\\' && i + 3 < field.size();
    if (escape && field[i + 1] >= '0' && field[i + 1] <= '7' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      result += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                  (field[i + 3] - '0'));
      i += 3;
    } else {
      result += field[i];
    }
  }
  return result;
}

}  // namespace

MountWatcher::MountWatcher(QObject* parent) : QObject(parent) {
  fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  mounts_ = parseMountInfo(readTable());
  // The mount table never becomes readable in the poll sense; a change raises POLLPRI.
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Exception);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { tableChanged(); });
}

MountWatcher::~MountWatcher() {
  // The notifier goes first, so that it never watches a closed descriptor.
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

std::map<int, std::string> MountWatcher::parseMountInfo(const std::string& text) {
  std::map<int, std::string> mounts;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    int id = 0;
    std::string parent, device, root, mountPoint;
    // The three fields after the id are read only to reach the mount point.
    if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
    mounts[id] = unescapeOctal(mountPoint);
  }
  return mounts;
}

std::string MountWatcher::readTable() const {
  std::string text;
  // The descriptor stays open between readings, so without the rewind the next one would start
  // where the last ended.
  if (::lseek(fd_, 0, SEEK_SET) < 0) return text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd_, buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return text;
}

void MountWatcher::tableChanged() {
  auto now = parseMountInfo(readTable());
  // The new table is stored before any signal goes out.
  auto before = std::move(mounts_);
  mounts_ = now;
  for (const auto& [id, point] : now) {
    if (!before.contains(id)) emit mounted(QString::fromStdString(point));
  }
  for (const auto& [id, point] : before) {
    if (!now.contains(id)) emit unmounted(QString::fromStdString(point));
  }
}

}  // namespace lh
