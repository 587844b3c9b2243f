// The JSON forms in which the bridge describes programmes and recordings to the pages: the
// programme dictionary of a channel's programme on air, the preview-programme dictionary, the
// content dictionary of a recorded programme and a recording's play figures. The base answers
// nothing, so that the events built from them are not sent until a full implementation is
// installed.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/common/Model/Channel/Channel.h"
#include "app/common/Model/FileContent/FileContent.h"

namespace zeph::bridge {

class HalmForms {
 public:
  // A recording's index, its length and its resume position (seconds).
  struct PlayInfo {
    int64_t programIndex = 0;
    double duration = 0;
    double resumeTime = 0;
  };

  virtual ~HalmForms() = default;

  // The programme dictionary (with details) of the guide item on air on the channel.
  virtual std::optional<nlohmann::json> programDictionary(const app::ChannelPtr&) {
    return std::nullopt;
  }
  // The preview-programme dictionary of the channel: the now-watching event and the guide item
  // on air, no reservation title, with details.
  virtual std::optional<nlohmann::json> previewProgramDictionary(const app::ChannelPtr&) {
    return std::nullopt;
  }
  // The content dictionary of a recorded programme (its "programInfo" among the members).
  virtual std::optional<nlohmann::json> contentDictionary(const app::FileContentPtr&) {
    return std::nullopt;
  }
  virtual std::optional<PlayInfo> playInfo(const app::FileContentPtr&) { return std::nullopt; }
};

}  // namespace zeph::bridge
