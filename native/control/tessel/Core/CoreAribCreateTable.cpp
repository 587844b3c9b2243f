// The components of the ARIB core in creation order. Rows join as components are built;
// lookup goes by type record, so a row's position carries no meaning.
#include "CCoreAribFactory.h"
#include "native/control/tessel/CoreArib/Board/CCoreAribBoard.h"
#include "native/control/tessel/CoreArib/CCoreAribService.h"
#include "native/control/tessel/CoreArib/CCoreAribStream.h"
#include "native/control/tessel/CoreArib/CCoreAribTuner.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitCollector.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribEitScheduleCollector.h"
#include "native/control/tessel/CoreArib/Collector/CCoreAribTotReceiver.h"
#include "native/control/tessel/CoreArib/Download/CCoreAribDownload.h"
#include "native/control/tessel/CoreArib/Dsmcc/CCoreAribDsmcc.h"
#include "native/control/tessel/CoreArib/PesHandler/CCorePesHandlerBase.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceDataStorage.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceListBuilder.h"
#include "native/control/tessel/CoreArib/ServiceScanner/CCoreAribServiceScanner.h"

namespace {

// The span over this array carries its length, 18 rows, so adding a row needs no separate count to
// be kept in step. A row's place is unrelated to the index in its type record: CCoreAribBoard
// stands at position 13 counting from 0, while its record has index 17, and CCoreAribLdtCollector
// follows at 14 with index 18. What must stay unique is the standard and index pair, since lookup
// has nothing else to tell two components apart.
const CCoreAribFactory::CreateFunc s_createFuncs_[] = {
    &CCoreAribStream::create,         &CCoreAribTuner::create,
    &CCoreAribService::create,        &CCoreAribRecord::create,
    &CCoreAribDsmcc::create,          &CAacAudioPesHandler::create,
    &CAribVideoPesHandler::create,    &CTextSuperPesHandler::create,
    &CSubtitlePesHandler::create,     &CCoreAribEitCollector::create,
    &CCoreAribTotReceiver::create,    &CCoreAribEitScheduleCollector::create,
    &CCoreAribDownload::create,       &CCoreAribBoard::create,
    &CCoreAribLdtCollector::create,   &CCoreAribServiceDataStorage::create,
    &CCoreAribServiceScanner::create, &CCoreAribServiceListBuilder::create,
};

}  // namespace

// The span points into an array with static storage, so a factory may keep it for its whole life
// without copying the rows.
std::span<const CCoreAribFactory::CreateFunc> CCoreAribFactory::createTable() {
  return s_createFuncs_;
}
