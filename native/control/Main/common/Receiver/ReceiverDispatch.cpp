/*
 * Decides from the receiver's side, the call and the kind number whether an operation runs or a
 * fixed code is the answer. routeOf() picks one of three rule chains, in which the first match
 * wins and an unlisted kind ends as kBadParameter. Nothing here keeps state or runs an operation;
 * the caller must test runs first and use code only when it is false.
 */
#include "native/control/Main/common/Receiver/ReceiverDispatch.h"

#include "native/control/Main/common/Receiver/ReceiverResult.h"

namespace zeph::receiver {
namespace {

constexpr Route kRun{true, 0};
constexpr Route code(uint32_t c) { return Route{false, c}; }

// Both ends are included.
bool in(uint32_t kind, uint32_t first, uint32_t last) { return kind >= first && kind <= last; }

Route getRoute(bool live, uint32_t k) {
  if (k == 101 || k == 107 || k == 109 || k == 110 || k == 124 || k == 125 || in(k, 128, 130) ||
      in(k, 205, 208) || k == 225)
    return kRun;
  if (k == 106 || k == 108 || k == 209 || k == 210 || k == 219 || k == 234)
    return live ? kRun : code(kBadParameter);
  if (k == 102 || k == 104 || k == 105 || in(k, 112, 123) || k == 201 || k == 211 || k == 212 ||
      k == 214 || k == 216)
    return code(live ? kNotSupported : kBadParameter);
  if (in(k, 202, 204)) return code(kNotImplemented);
  return code(kBadParameter);
}

// Takes the side itself and not just live, because kind 243 is answered differently by the two
// recording sides.
Route setRoute(ReceiverSide side, uint32_t k) {
  const bool live = side == ReceiverSide::Live;
  if (in(k, 205, 208) || k == 217 || in(k, 220, 223) || in(k, 225, 231) || k == 233 ||
      in(k, 235, 242) || k == 244 || k == 245)
    return kRun;
  if (k == 201 || k == 209 || k == 210 || k == 213 || k == 219)
    return live ? kRun : code(kBadParameter);
  if (k == 232 || k == 234) return live ? kRun : code(kNotSupported);
  if (k == 243) return side == ReceiverSide::OneSegmentRecording ? code(kBadParameter) : kRun;
  if (in(k, 202, 204)) return code(kNotImplemented);
  // The range includes 213, which a test above has already answered. Moved ahead of that test,
  // this line would refuse 213 on the live side.
  if (in(k, 211, 216)) return code(live ? kNotSupported : kBadParameter);
  return code(kBadParameter);
}

Route executeRoute(bool live, uint32_t k) {
  if (k == 308 || k == 321 || k == 324 || k == 325 || k == 329) return kRun;
  if (k == 301 || k == 304 || k == 307 || k == 309 || k == 311 || k == 322 || k == 327 || k == 328)
    return live ? kRun : code(kBadParameter);
  if (k == 310) return live ? code(kNotSupported) : kRun;
  if (k == 326) return live ? code(kBadParameter) : kRun;
  if (k == 302 || k == 303 || k == 306 || in(k, 312, 320))
    return code(live ? kNotSupported : kBadParameter);
  if (k == 305) return code(live ? kNotImplemented : kBadParameter);
  return code(kBadParameter);
}

}  // namespace

Route routeOf(ReceiverSide side, Call call, uint32_t kind) {
  const bool live = side == ReceiverSide::Live;
  switch (call) {
    case Call::Get:
      return getRoute(live, kind);
    case Call::Set:
      return setRoute(side, kind);
    case Call::Execute:
      return executeRoute(live, kind);
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return code(kBadParameter);
}

}  // namespace zeph::receiver
