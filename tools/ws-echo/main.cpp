// ws-echo: the bridge's WebSocket server with an echo handler, for trying pages and clients
// by hand. Messages come back as they were; a message "bcast:X" is sent to every page as
// "event:X" instead. Prints "port P token T" and runs until interrupted.
//
//   ws-echo [--port P]     (P 0 picks a free port; default 51000)
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/ui/NextKorvelTV/WebSocketServerController.h"

int main(int argc, char** argv) {
  zeph::net::WebSocketServerOptions options;
  options.port = WebSocketServerController::kPort;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      options.port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: ws-echo [--port P]\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started below inherits it

  std::atomic<WebSocketServerController*> self{nullptr};
  WebSocketServerController controller(
      options, [&self](const std::string& request) -> std::optional<std::string> {
        if (request.rfind("bcast:", 0) == 0) {
          self.load()->writeWebSocketFrame("event:" + request.substr(6));
          return std::nullopt;
        }
        return request;
      });
  self = &controller;
  controller.getServerQueue().sync([] {});
  QNWebSocketServer* server = controller.ws();
  if (!server) return 1;
  std::printf("port %u token %s\n", server->port(), server->token().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
