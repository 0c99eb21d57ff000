#pragma once
// Drive mounts and unmounts as this process sees them: the kernel's mount table of the
// process's mount namespace (/proc/self/mountinfo) is read once at creation and again whenever
// the kernel signals a change on it (POLLPRI), through a socket notifier on the event loop of
// the creating thread, so every signal arrives on that thread (the GUI thread for the app).
//
// Mounts are told apart by the kernel's mount id, so a drive unplugged and plugged in again at
// the same place is one unmount and one mount, even when both happen between two reads.
//
// Threads: the creating thread only.

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>

class QSocketNotifier;

namespace lh {

class MountWatcher : public QObject {
  Q_OBJECT

 public:
  // Starts watching at once. When the table cannot be opened the watcher stays silent.
  explicit MountWatcher(QObject* parent = nullptr);
  ~MountWatcher() override;

  // Whether the mount table could be opened.
  bool isWatching() const { return fd_ >= 0; }

  // The mount ids and mount points of a mountinfo text (the mount point's octal escapes,
  // such as "\040" for a blank, decoded). Lines that cannot be read are skipped.
  static std::map<int, std::string> parseMountInfo(const std::string& text);

 signals:
  // Emitted for each new mount, then for each mount gone, after every change of the table.
  void mounted(const QString& mountPoint);
  void unmounted(const QString& mountPoint);

 private:
  void tableChanged();
  std::string readTable() const;

  int fd_ = -1;
  std::map<int, std::string> mounts_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace lh
