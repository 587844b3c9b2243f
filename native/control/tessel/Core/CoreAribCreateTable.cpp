// The components of the ARIB core in creation order. Rows join as components are built;
// lookup goes by type record, so a row's position carries no meaning.
#include "CCoreAribFactory.h"

std::span<const CCoreAribFactory::CreateFunc> CCoreAribFactory::createTable() { return {}; }
