// All stateless readers of sections, DSM-CC messages and descriptors.
#pragma once

#include "DescriptorParser.h"
#include "DsmccParser.h"
#include "PsiParser.h"
#include "SiParser.h"
