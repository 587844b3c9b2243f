// alert-run FUNCTION ARGS...: calls one of the application's alert functions with a presenter
// on the console. Every alert shown and every "AlertNotificationName" is printed as a JSON line;
// each alert is answered by a line read from standard input: a button's index (0 the first) or
// "return" (the button Return answers). Without an answer (end of input) an alert stays shown
// until it is aborted. The last line gives the function's result.
//
//   AlertDialog | AlertDialogWithDefaultCancelButton  MESSAGE INFORMATIVE FIRST SECOND
//   ErrorAlert | ErrorDialog | ErrorAlertOnMainThread  TITLE_KEY MESSAGE_KEY
//   AlertOnMainThread | AlertOnMainThreadWithDefalutCancelButton  MESSAGE INFORMATIVE DEFAULT
//   ALTERNATE AlertOnMainThreadWait  MESSAGE INFORMATIVE DEFAULT ALTERNATE WAIT
//   runAlertMainWithAbortTimer  MESSAGE INFORMATIVE DEFAULT ALTERNATE OTHER SECONDS
// A text "-" stands for none. The function runs on a worker thread; alerts run on the main loop.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/Model/Alert/Alert.h"
#include "platform/foundation/executor.h"
#include "platform/foundation/notification_center.h"

using namespace zeph::app;
using nlohmann::json;

namespace {

void print(const json& j) {
  std::printf("%s\n", j.dump().c_str());
  std::fflush(stdout);
}

class ConsolePresenter : public AlertPresenter {
 public:
  ConsolePresenter() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }
  ~ConsolePresenter() override {
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  int runModal(const AlertRequest& request, AlertRun& run) override {
    {
      std::lock_guard lock(mutex_);
      current_ = &run;
    }
    drain();
    json buttons = json::array();
    for (const AlertButton& b : request.buttons)
      buttons.push_back({{"title", b.title}, {"response", b.response}});
    print({{"event", "alert"},
           {"message", request.messageText},
           {"informative", request.informativeText},
           {"buttons", buttons},
           {"default", request.defaultButton}});
    int response = kModalResponseAbort;
    bool aborted = run.isAborted();
    while (!aborted) {
      const std::optional<std::string> line = readLine(&aborted);
      if (!line) continue;
      if (*line == "return" && request.defaultButton >= 0) {
        response = request.buttons[request.defaultButton].response;
        break;
      }
      char* end = nullptr;
      const long index = std::strtol(line->c_str(), &end, 10);
      if (end != line->c_str() && *end == '\0' && index >= 0 &&
          index < static_cast<long>(request.buttons.size())) {
        response = request.buttons[index].response;
        break;
      }
      print({{"event", "unknown answer"}, {"line", *line}});
    }
    {
      std::lock_guard lock(mutex_);
      current_ = nullptr;
    }
    if (aborted) {
      print({{"event", "aborted"}});
    } else {
      print({{"event", "answer"}, {"response", response}});
    }
    return response;
  }

  void abort(AlertRun& run) override {
    std::lock_guard lock(mutex_);
    if (&run != current_ || wake_[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
  }

 private:
  void drain() {
    char buffer[64];
    while (wake_[0] >= 0 && ::read(wake_[0], buffer, sizeof buffer) > 0) {
    }
  }

  // The next line of standard input; nothing when an abort came first (aborted set) or the
  // input ended (then only an abort is awaited).
  std::optional<std::string> readLine(bool* aborted) {
    for (;;) {
      const size_t newline = pending_.find('\n');
      if (newline != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
      }
      pollfd fds[2] = {{wake_[0], POLLIN, 0}, {inputEnded_ ? -1 : 0, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        drain();
        *aborted = true;
        return std::nullopt;
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        char buffer[256];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
          inputEnded_ = true;
        } else {
          pending_.append(buffer, static_cast<size_t>(n));
        }
      }
    }
  }

  std::mutex mutex_;
  AlertRun* current_ = nullptr;
  int wake_[2] = {-1, -1};
  std::string pending_;
  bool inputEnded_ = false;
};

AlertText text(const char* arg) {
  if (std::string(arg) == "-") return std::nullopt;
  return std::string(arg);
}

int usage() {
  std::fprintf(
      stderr,
      "usage: alert-run FUNCTION ARGS... (texts, \"-\" for none)\n"
      "  AlertDialog|AlertDialogWithDefaultCancelButton MESSAGE INFORMATIVE FIRST SECOND\n"
      "  ErrorAlert|ErrorDialog|ErrorAlertOnMainThread TITLE_KEY MESSAGE_KEY\n"
      "  AlertOnMainThread|AlertOnMainThreadWithDefalutCancelButton MESSAGE INFORMATIVE "
      "DEFAULT ALTERNATE\n"
      "  AlertOnMainThreadWait MESSAGE INFORMATIVE DEFAULT ALTERNATE WAIT\n"
      "  runAlertMainWithAbortTimer MESSAGE INFORMATIVE DEFAULT ALTERNATE OTHER SECONDS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string function = argv[1];
  std::vector<const char*> a(argv + 2, argv + argc);
  // The call, answering its result or nothing for the functions that drop it.
  std::function<std::optional<int>()> call;
  auto need = [&](size_t n) { return a.size() == n; };
  if ((function == "AlertDialog" || function == "AlertDialogWithDefaultCancelButton") && need(4)) {
    const bool cancelDefault = function != "AlertDialog";
    call = [=]() -> std::optional<int> {
      return cancelDefault ? AlertDialogWithDefaultCancelButton(text(a[0]), text(a[1]), text(a[2]),
                                                                text(a[3]))
                           : AlertDialog(text(a[0]), text(a[1]), text(a[2]), text(a[3]));
    };
  } else if (function == "ErrorAlert" && need(2)) {
    call = [=]() -> std::optional<int> {
      ErrorAlert(text(a[0]), text(a[1]));
      return std::nullopt;
    };
  } else if (function == "ErrorAlertOnMainThread" && need(2)) {
    call = [=]() -> std::optional<int> {
      ErrorAlertOnMainThread(text(a[0]), text(a[1]));
      return std::nullopt;
    };
  } else if (function == "ErrorDialog" && need(2)) {
    call = [=]() -> std::optional<int> { return ErrorDialog(text(a[0]), text(a[1])); };
  } else if (function == "AlertOnMainThread" && need(4)) {
    call = [=]() -> std::optional<int> {
      AlertOnMainThread(text(a[0]), text(a[1]), text(a[2]), text(a[3]));
      return std::nullopt;
    };
  } else if (function == "AlertOnMainThreadWithDefalutCancelButton" && need(4)) {
    call = [=]() -> std::optional<int> {
      AlertOnMainThreadWithDefalutCancelButton(text(a[0]), text(a[1]), text(a[2]), text(a[3]));
      return std::nullopt;
    };
  } else if (function == "AlertOnMainThreadWait" && need(5)) {
    call = [=]() -> std::optional<int> {
      AlertOnMainThreadWait(text(a[0]), text(a[1]), text(a[2]), text(a[3]), std::atoi(a[4]));
      return std::nullopt;
    };
  } else if (function == "runAlertMainWithAbortTimer" && need(6)) {
    call = [=]() -> std::optional<int> {
      return runAlertMainWithAbortTimer(text(a[0]), text(a[1]), text(a[2]), text(a[3]), text(a[4]),
                                        std::atof(a[5]));
    };
  } else {
    return usage();
  }

  setAlertPresenter(std::make_shared<ConsolePresenter>());
  zeph::foundation::ObserverToken token =
      zeph::foundation::NotificationCenter::defaultCenter().addObserver(
          kAlertNotificationName, [](const zeph::foundation::Notification& n) {
            print({{"event", "notification"},
                   {"name", n.name},
                   {"object", n.object.isBool() && *n.object.asBool()}});
          });
  zeph::foundation::LoopExecutor& loop = zeph::foundation::mainLoop();
  std::optional<int> result;
  std::thread worker([&] {
    result = call();
    // After the blocks the call posted (an alert that was not waited for).
    loop.post([&] { loop.stop(); });
  });
  loop.run();
  worker.join();
  print({{"event", "result"},
         {"function", function},
         {"response", result ? json(*result) : json(nullptr)}});
  setAlertPresenter(nullptr);
  return 0;
}
