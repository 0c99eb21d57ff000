// How long the app takes from launch to the main window's first paint on the demo library,
// beside the toolkit's floor: a minimal Qt Widgets program (a QMainWindow with one QTextEdit,
// minimal_qt_window.cpp) and a minimal program with a shown QWebEngineView
// (minimal_web_view.cpp). The three alternate, run after run, 10 runs each, so all see the
// same machine state. Each run is timed from just before its launch to the moment its line
// "lh-timing first-paint <ms>" arrives on stderr (LARKSPURHOLD_TIMING is set); the app's runs
// also wait for "lh-timing books-served", the reference books being served by kiwix-serve.
// The programs' own figures (from their process start) are shown beside.
//
// The page cache is dropped before every run when the bench may (as root); otherwise it says
// the runs were warm, and one round that is not counted comes first. It prints medians and the
// ratio app/minimal (the goal is 1.2 at most); it never judges them.
//
// It runs on its own virtual display (xvfb-run, 1280x1024) and on its own copy of the demo
// library, with its own settings folders. The app serves the books on its fixed port 8765:
// another copy of the app running meanwhile takes that port and leaves "books served" empty.
//
// Usage: bench_app_start [--warm] [RUNS]   (RUNS: default 10; --warm keeps the page cache)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a program may take to print its first line, and each later one after the first.
constexpr auto firstLineDeadline = 60s;
constexpr auto laterLineDeadline = 30s;
constexpr auto stopDeadline = 5s;

struct Program {
  std::string label;
  fs::path executable;
  std::vector<std::string> events;  // the timing lines to wait for, first-paint first
};

// What one run printed: per event, the time from launch to its line, and the program's own.
struct Run {
  std::map<std::string, double> launchToLine;
  std::map<std::string, double> ownFigure;
};

// Every measured figure of one program, per event.
struct Figures {
  std::map<std::string, std::vector<double>> launchToLine;
  std::map<std::string, std::vector<double>> ownFigure;
};

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::optional<double> median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Runs itself again under xvfb-run, so every program meets the same fresh display.
[[noreturn]] void runUnderXvfb(int argc, char** argv) {
  ::setenv("LH_BENCH_APP_START_ON_XVFB", "1", 1);
  const fs::path self = fs::read_symlink("/proc/self/exe");
  std::vector<std::string> arguments = {"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                                        self.string()};
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::vector<char*> pointers;
  for (auto& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  ::execvp("xvfb-run", pointers.data());
  std::fprintf(stderr, "bench_app_start: cannot run xvfb-run (%s): install xvfb and xauth\n",
               std::strerror(errno));
  std::exit(1);
}

// Drops the page cache; the reason it could not, else nothing.
std::optional<std::string> dropPageCache() {
  if (::geteuid() != 0) return "not running as root";
  ::sync();
  std::ofstream control("/proc/sys/vm/drop_caches");
  control << "3\n";
  control.flush();
  if (!control) return "/proc/sys/vm/drop_caches cannot be written here";
  return std::nullopt;
}

std::vector<std::string> environmentFor(const fs::path& demo) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  values["LARKSPURHOLD_TIMING"] = "1";
  values["XDG_CONFIG_HOME"] = (demo / "config").string();
  values["XDG_DATA_HOME"] = (demo / "data").string();
  values["XDG_CACHE_HOME"] = (demo / "cache").string();
  values["QT_QPA_PLATFORM"] = "xcb";
  values.erase("WAYLAND_DISPLAY");
  // QtWebEngine refuses to run as root with its sandbox on; the app never turns it off itself.
  if (::geteuid() == 0) values["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
  std::vector<std::string> environment;
  for (const auto& [key, value] : values) environment.push_back(key + "=" + value);
  return environment;
}

// Reads and drops what the program still writes, so it never blocks on a full pipe or meets a
// closed one while it quits.
void drain(int output) {
  pollfd readable{output, POLLIN, 0};
  char buffer[4096];
  if (::poll(&readable, 1, 10) > 0) {
    [[maybe_unused]] const ssize_t dropped = ::read(output, buffer, sizeof buffer);
  }
}

// Ends the run: SIGTERM, as a logout would, then SIGKILL to its whole process group when it has
// not quit in time. Says so when anything of the group outlived the program.
void stop(pid_t pid, int output) {
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + stopDeadline;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "bench_app_start: pid %d did not quit on SIGTERM; killed\n", pid);
      ::killpg(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    drain(output);
  }
  // What the program started (the web engine's processes, the app's helpers) ends with it; give
  // it a moment, then end what is left and say so.
  const auto groupDeadline = Clock::now() + 2s;
  while (::killpg(pid, 0) == 0 && Clock::now() < groupDeadline) std::this_thread::sleep_for(20ms);
  if (::killpg(pid, SIGKILL) == 0) {
    std::fprintf(stderr, "bench_app_start: processes started by pid %d outlived it; killed\n",
                 pid);
  }
}

Run runOnce(const Program& program, const std::vector<std::string>& environment) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::string executable = program.executable.string();
  std::vector<char*> arguments = {executable.data(), nullptr};
  std::vector<std::string> environmentCopy = environment;
  std::vector<char*> environmentPointers;
  for (auto& entry : environmentCopy) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);

  pid_t pid = 0;
  const auto launched = Clock::now();
  const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes,
                                    arguments.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    throw std::runtime_error("cannot launch " + executable + ": " + std::strerror(spawned));
  }

  Run run;
  std::string pending;
  auto deadline = launched + firstLineDeadline;
  while (run.launchToLine.size() < program.events.size() && Clock::now() < deadline) {
    pollfd readable{pipeEnds[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (::poll(&readable, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) break;
    char buffer[4096];
    const ssize_t count = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (count <= 0) break;  // the program ended
    const auto arrived = Clock::now();
    pending.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      char event[64];
      double own = 0;
      if (std::sscanf(line.c_str(), "lh-timing %63s %lf", event, &own) != 2) continue;
      if (run.launchToLine.count(event) != 0) continue;
      run.launchToLine[event] = milliseconds(arrived - launched);
      run.ownFigure[event] = own;
      deadline = arrived + laterLineDeadline;
    }
  }
  stop(pid, pipeEnds[0]);
  ::close(pipeEnds[0]);
  return run;
}

void printRow(const char* label, const std::vector<double>& values, const std::vector<double>& own,
              int runs) {
  const auto middle = median(values);
  const auto ownMiddle = median(own);
  if (!middle) {
    std::printf("  %-44s %10s   (no run printed it)\n", label, "-");
    return;
  }
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  std::printf("  %-44s %8.0f ms  %8.0f  %8.0f  %8.0f ms   %zu/%d runs\n", label, *middle, *low,
              *high, ownMiddle.value_or(0), values.size(), runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("LH_BENCH_APP_START_ON_XVFB") == nullptr) runUnderXvfb(argc, argv);
  bool warm = false;
  int runs = 10;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--warm") {
      warm = true;
    } else {
      runs = std::max(1, std::atoi(argv[i]));
    }
  }

  const fs::path scratch =
      fs::temp_directory_path() / ("lh-bench-app-start-" + std::to_string(::getpid()));
  const fs::path demo = scratch / "demo";
  try {
    const std::string make = std::string("'") + LH_DEMO_MAKER + "' --root '" + demo.string() +
                             "' >/dev/null";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("making the demo library failed");

    const std::vector<Program> programs = {
        {"larkspurhold (demo library)", LH_APP_EXECUTABLE, {"first-paint", "books-served"}},
        {"minimal QMainWindow + QTextEdit", LH_MINIMAL_QT_WINDOW, {"first-paint"}},
        {"minimal QWebEngineView", LH_MINIMAL_WEB_VIEW, {"first-paint", "page-loaded"}},
    };
    const auto environment = environmentFor(demo);

    const auto cacheProblem =
        warm ? std::optional<std::string>("--warm was given") : dropPageCache();
    if (cacheProblem) {
      std::printf("bench_app_start: runs were warm (the page cache could not be dropped: %s);"
                  " one uncounted round first\n",
                  cacheProblem->c_str());
      std::fflush(stdout);
      for (const auto& program : programs) runOnce(program, environment);
    } else {
      std::printf("bench_app_start: the page cache is dropped before every run\n");
      std::fflush(stdout);
    }

    std::vector<Figures> figures(programs.size());
    for (int round = 0; round < runs; ++round) {
      // Each round starts with the next program, so none always follows the same one.
      for (std::size_t turn = 0; turn < programs.size(); ++turn) {
        const std::size_t index = (static_cast<std::size_t>(round) + turn) % programs.size();
        if (!cacheProblem) dropPageCache();
        const Run run = runOnce(programs[index], environment);
        for (const auto& [event, value] : run.launchToLine) {
          figures[index].launchToLine[event].push_back(value);
          figures[index].ownFigure[event].push_back(run.ownFigure.at(event));
        }
      }
    }

    std::printf("\nLaunch to first paint under Xvfb (1280x1024), %d runs each, alternated\n", runs);
    std::printf("  %-44s %11s  %8s  %8s  %11s\n", "", "median", "min", "max", "own median");
    for (std::size_t i = 0; i < programs.size(); ++i) {
      for (const auto& event : programs[i].events) {
        const std::string label = programs[i].label + ": " + event;
        printRow(label.c_str(), figures[i].launchToLine[event], figures[i].ownFigure[event], runs);
      }
    }
    const auto app = median(figures[0].launchToLine["first-paint"]);
    const auto minimal = median(figures[1].launchToLine["first-paint"]);
    if (app && minimal) {
      std::printf("\nfirst paint, app / minimal Qt window: %.2f (goal: 1.2 at most)\n",
                  *app / *minimal);
    } else {
      std::printf("\nfirst paint, app / minimal Qt window: no figure (a program printed no"
                  " \"lh-timing first-paint\" line)\n");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_app_start: %s\n", error.what());
    fs::remove_all(scratch);
    return 1;
  }
  fs::remove_all(scratch);
  return 0;
}
