// The bridge's dispatcher over fakes of the model and the windows: whatever a page sends, a
// reply is one JSON object of exactly "ApiName", "SessionId", "Data" and "Result" that echoes
// the request's session id, and the messages that get no reply get none. The same bytes go
// through the extended-description splitter.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "halm_content_fakes.h"
#include "halm_fakes.h"
#include "halm_guide_fakes.h"

namespace {

using namespace zeph;
using bridge::Json;
using bridge::fakes::ContentSpec;

struct World {
  World() : dir(makeDir()), store(dir / "settings.json"), list(center, presetFile()), scoped(main) {
    app::setUserDefaultsStore(&store);
    app::setAlertPresenter(std::make_shared<bridge::fakes::RecordingPresenter>());
    list.setChannelList(app::ChannelArray{bridge::fakes::makeChannel(0x7FE0, 0x400, 11, "One"),
                                          bridge::fakes::makeChannel(0x7FE0, 0x5A8, 611, "Seg"),
                                          bridge::fakes::makeChannel(4, 101, 101, "BS")},
                        23);
    model = std::make_shared<bridge::fakes::FakeModel>(list);
    // Rankings always at hand, so no request waits for one.
    for (unsigned index : {1u, 2u, 3u})
      model->setRanking(
          index, app::KorvelJsonList{Json{{"program", {{"service_id", 0x400}}}, {"count", 3}}});
    model->lastChannel_ = list.channels()->front();
    // Recordings for the playback and writer rows (5 the one playing), shown on the playback
    // display.
    ContentSpec five, six;
    five.index = 5;
    six.index = 6;
    six.profile = 3;
    model->setContents({bridge::fakes::makeContent(five), bridge::fakes::makeContent(six)});
    model->setPlaying(model->fileContentWithProgramIndex(5));
    bridge::HalmController::Environment env;
    env.model = model;
    auto ui = std::make_shared<bridge::fakes::FakeUi>();
    ui->osd = bridge::BridgeUi::OsdKind::kPlayback;
    env.ui = ui;
    // No writer to find on a bus that is not there, and none to start.
    env.sessionBus = foundation::Bus::open(foundation::BusKind::Session,
                                           "unix:path=" + (dir / "no-bus").string());
    env.discWriterApp = dir / "no-writer";
    env.forms = std::make_shared<bridge::fakes::FakeForms>();
    env.center = &center;
    // A small guide, so that the programme rows build their forms.
    auto guide = std::make_shared<bridge::fakes::FakeGuide>();
    using bridge::fakes::kNow;
    using bridge::fakes::makeItem;
    guide->days[0] = {makeItem(0x7FE0, 0x400, 0x10, kNow, 600, "News", {0x31}, "Text",
                               {bridge::fakes::extendedEntry("Cast", "A")}),
                      makeItem(4, 101, 0x11, kNow, 600, "BS", {0xC1, 0x20})};
    guide->current = guide->days[0];
    env.guide = guide;
    halm = bridge::HalmController::create(env);
    halm->setBroadcast([](const std::string& text) {
      if (!Json::accept(text)) __builtin_trap();
      return true;
    });
  }
  static std::filesystem::path makeDir() {
    char path[] = "/tmp/halm-fuzz-XXXXXX";
    if (!mkdtemp(path)) __builtin_trap();
    return path;
  }
  std::filesystem::path presetFile() {
    auto path = dir / "channellist.csv";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fputs(bridge::fakes::kPresetTable, f);
      std::fclose(f);
    }
    return path;
  }

  std::filesystem::path dir;
  foundation::NotificationCenter center;
  foundation::SettingsStore store;
  app::ChannelList list;
  foundation::ManualExecutor main;
  foundation::ScopedMainExecutor scoped;
  std::shared_ptr<bridge::fakes::FakeModel> model;
  std::shared_ptr<bridge::HalmController> halm;
};

bool noReplyName(const std::string& name) {
  return name == "rptLog" || name == "reqTest" || name == "reqToggleDataView";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();  // lives for the process, as the application's bridge
  const std::string text(reinterpret_cast<const char*>(data), size);
  WebSocketReply reply = world->halm->makeSendData(text);
  // What the request was, read as the dispatcher reads it.
  std::optional<Json> request = bridge::parseRequest(text);
  std::string name;
  if (request && request->is_object() && request->contains("ApiName") &&
      (*request)["ApiName"].is_string())
    name = (*request)["ApiName"];
  if (reply.text) {
    Json r = Json::parse(*reply.text, nullptr, false);
    if (r.is_discarded() || !r.is_object() || r.size() != 4) __builtin_trap();
    for (const char* key : {"ApiName", "SessionId", "Data", "Result"})
      if (!r.contains(key)) __builtin_trap();
    if (name.empty() || noReplyName(name)) __builtin_trap();
    const Json sessionId = request->value("SessionId", Json());
    if (r["SessionId"] != sessionId) __builtin_trap();
    if (r["Result"] != "success" && r["Result"] != "failure") __builtin_trap();
  }
  if (reply.after) reply.after();
  // The extended-description splitter takes any text; what it answers is an array of pairs.
  const Json items = bridge::HalmController::extendedItemsOfDescription(text);
  if (!items.is_array()) __builtin_trap();
  for (const Json& item : items)
    if (item.size() != 2 || !item["itemName"].is_string()) __builtin_trap();
  world->main.runPending();
  world->model->log.clear();
  return 0;
}
