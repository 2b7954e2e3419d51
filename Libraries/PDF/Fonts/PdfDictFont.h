// The font dictionary classes in one include, for the document model.
#pragma once

#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"
#include "Libraries/PDF/Fonts/PdfDictTrueTypeFont.h"
#include "Libraries/PDF/Fonts/PdfDictType0Font.h"
#include "Libraries/PDF/Fonts/PdfDictType1Font.h"
#include "Libraries/PDF/Fonts/PdfDictType3Font.h"
