/*
 * Passes start, stop and list requests to an engine scanner that it holds by plain pointer from
 * init to term and does not delete. Start and stop answer kBusy without one. Only an accepted
 * start raises the active flag; a stop lowers it whatever the engine answers.
 */
#include "native/control/Main/common/TesselClient/BoardScanner.h"

#include "native/control/Main/common/TesselClient/LiveRecordStream.h"
#include "native/control/tessel/Tessel/Scan/ITesselChannelScanner.h"

using namespace zeph::receiver;

uint32_t BoardScanner::init(ITesselBoardScanner* scanner) {
  if (!scanner) return kBadParameter;
  scanner_ = scanner;
  return kOk;
}

uint32_t BoardScanner::term() {
  scanner_ = nullptr;
  return kOk;
}

uint32_t BoardScanner::start() {
  if (!scanner_) return kBusy;
  const long r = scanner_->start();
  if (accepted(r)) active_ = true;
  return mapped(r);
}

uint32_t BoardScanner::stop() {
  if (!active_ || !scanner_) return kBusy;
  const long r = scanner_->stop();
  active_ = false;
  return mapped(r);
}

uint32_t BoardScanner::getBoardList(IUList* list) {
  if (!list) return kBadParameter;
  if (!scanner_) return kBusy;
  return mapped(scanner_->getBoardInformation(list));
}
