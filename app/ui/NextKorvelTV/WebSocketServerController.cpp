/*
 * Connects pages to the request handler through two stages. Delegate calls arrive on "serverQ",
 * which only updates the page list and passes each message to the lane of its connection; a lane
 * worker then runs the handler, writes the reply and runs the follow-up. Broadcasts take the page
 * list under its mutex from whichever thread calls. Shutdown follows the same path: server first,
 * then the lanes, then the list.
 */
#include "WebSocketServerController.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "platform/log/log.h"

namespace {
constexpr const char* kControllerTag = "WebSocketServerController";
}

RequestLanes::RequestLanes(std::string name, size_t workers) {
  if (name.size() > 15) name.resize(15);  // the kernel's limit
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { run(); });
    pthread_setname_np(workers_.back().native_handle(), name.c_str());
  }
}

RequestLanes::~RequestLanes() {
  // Draining comes before stop_, while the workers are still serving.
  drain();
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    stop_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
}

void RequestLanes::post(uint64_t id, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // The first post for an id creates its lane. With one worker and posts A1, A2, B1 made before
    // it wakes, turn_ is A, B: A1 runs, A goes back behind B, and the order is A1, B1, A2.
    Lane& lane = lanes_[id];
    lane.work.push_back(std::move(work));
    // A lane waits its turn only while no worker runs it; a busy one is put back after.
    if (!lane.busy && lane.work.size() == 1) turn_.push_back(id);
  }
  ready_.notify_one();
}

void RequestLanes::drain() {
  std::unique_lock lock(mutex_);
  // Waits for the whole object to be idle, so work posted during the wait prolongs it. A worker
  // calling this would wait for its own running_ count to fall.
  idle_.wait(lock, [this] { return lanes_.empty() && running_ == 0; });
}

void RequestLanes::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [this] { return stop_ || !turn_.empty(); });
    // stop_ alone does not end a worker; lanes still in turn_ are served first.
    if (turn_.empty()) return;  // stopping, and nothing is left
    const uint64_t id = turn_.front();
    turn_.pop_front();
    std::function<void()> work;
    {
      Lane& lane = lanes_[id];
      work = std::move(lane.work.front());
      lane.work.pop_front();
      // While this is set, post() keeps the id out of turn_, so no second worker can take the lane
      // and overtake this work.
      lane.busy = true;
    }
    ++running_;
    lock.unlock();
    // An exception leaving the thread function would end the process, so a failing request is
    // logged and the bookkeeping below still runs.
    try {
      work();
    } catch (const std::exception& e) {
      zeph::log::writef(zeph::log::Level::Error, kControllerTag, "request failed: %s", e.what());
    } catch (...) {
      zeph::log::write(zeph::log::Level::Error, kControllerTag, "request failed");
    }
    work = nullptr;  // what it holds goes outside the lock
    lock.lock();
    --running_;
    // Finds the existing entry: a lane is erased only here, by the worker that has just run it.
    Lane& lane = lanes_[id];
    lane.busy = false;
    if (lane.work.empty()) {
      // Removing idle lanes keeps the map from growing with each connection that ever sent
      // something, and lets drain() read an empty map as nothing queued.
      lanes_.erase(id);
    } else {
      turn_.push_back(id);  // behind the lanes that waited meanwhile
      ready_.notify_one();
    }
    if (lanes_.empty() && running_ == 0) idle_.notify_all();
  }
}

WebSocketServerController::WebSocketServerController(uint16_t port, RequestHandler handler)
    : WebSocketServerController(
          [port] {
            zeph::net::WebSocketServerOptions options;
            options.port = port;
            return options;
          }(),
          std::move(handler)) {}

WebSocketServerController::WebSocketServerController(
    const zeph::net::WebSocketServerOptions& options, RequestHandler handler)
    : handler_(std::move(handler)) {
  // Runs after the constructor may have returned, hence the copy of the options. ws_ is published
  // only once owned_ is set, and stays null if create() fails.
  serverQ_.post([this, options] {
    owned_ = QNWebSocketServer::create(options, this);
    ws_.store(owned_.get());
  });
}

WebSocketServerController::~WebSocketServerController() {
  serverQ_.sync([] {});  // the server exists now, or never will
  // Cleared before the server is destroyed, so that ws() and pageQuery() report no server from
  // here on.
  ws_.store(nullptr);
  owned_.reset();  // closes the pages; their disconnects run on "serverQ"
  // With the server gone no further requests come in; those already queued still use this object
  // and handler_, so they must finish before the members are destroyed.
  receiveQ_.drain();
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  connectedSocketArray_.clear();
}

std::string WebSocketServerController::pageQuery() const {
  QNWebSocketServer* server = ws();
  if (!server) return {};
  return "?port=" + std::to_string(server->port()) + "&token=" + server->token();
}

bool WebSocketServerController::writeWebSocketFrame(const std::string& message) {
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  if (connectedSocketArray_.empty()) return false;
  auto shared = std::make_shared<const std::string>(message);
  // A page that has closed but is not yet unlisted is written to without effect, so true means
  // that pages were listed, not that the text arrived.
  for (const auto& c : connectedSocketArray_) c->sendText(shared);
  return true;
}

std::vector<QNConnection> WebSocketServerController::connectedSockets() const {
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  // Returns a copy, which the caller can walk without the lock while pages come and go.
  return connectedSocketArray_;
}

void WebSocketServerController::didAcceptConnection(QNWebSocketServer*,
                                                    const QNConnection& connection) {
  zeph::log::write(zeph::log::Level::Info, kControllerTag,
                   "Connected to a client, we accept multiple connections");
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  // A page listed twice would get each broadcast twice.
  if (std::find(connectedSocketArray_.begin(), connectedSocketArray_.end(), connection) ==
      connectedSocketArray_.end()) {
    connectedSocketArray_.push_back(connection);
  }
}

void WebSocketServerController::didReceiveData(QNWebSocketServer*, const std::string& data,
                                               const QNConnection& connection) {
  if (zeph::log::enabled(zeph::log::Level::Debug)) {
    zeph::log::write(zeph::log::Level::Debug, kControllerTag, data);
  }
  // The connection's id picks the lane. The block holds its own copy of the data and shares the
  // connection, which therefore outlives a disconnect. Without a handler the request is dropped
  // unanswered. The leading :: on the write selects the free function for one connection; the
  // member of the same name would broadcast the reply.
  receiveQ_.post(connection->id(), [this, data, connection] {
    if (!handler_) return;
    WebSocketReply reply = handler_(data);
    // To the asker only; dropped when it has gone meanwhile.
    if (reply.text) ::writeWebSocketFrame(connection, *reply.text);
    // Runs even when there was no reply text, and still inside the lane, so the page's next
    // request waits for it.
    if (reply.after) reply.after();
  });
}

void WebSocketServerController::clientDisconnected(QNWebSocketServer*,
                                                   const QNConnection& connection) {
  zeph::log::writef(zeph::log::Level::Info, kControllerTag, "Disconnected from client: %llu",
                    static_cast<unsigned long long>(connection->id()));
  std::lock_guard<std::mutex> lock(connectedSocketArrayMutex_);
  // A connection that closes before its handshake completes was not listed, so finding nothing is
  // normal.
  auto it = std::find(connectedSocketArray_.begin(), connectedSocketArray_.end(), connection);
  if (it != connectedSocketArray_.end()) connectedSocketArray_.erase(it);
}

void WebSocketServerController::couldNotParseRawData(QNWebSocketServer*,
                                                     const std::vector<uint8_t>&,
                                                     const QNConnection&,
                                                     const std::string& error) {
  zeph::log::writef(zeph::log::Level::Warning, kControllerTag, "QNWebSocketServer error: %s",
                    error.c_str());
}
