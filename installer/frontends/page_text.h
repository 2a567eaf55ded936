// The page-text readers the console front end prints through.
#pragma once

#include "frontends/console_ui.h"

void setPageTextConverters(const PageTextConverters& converters);
// The ZubraMarkdown parser with the plain-text translator, and the RTF reader.
PageTextConverters pageTextReaders();
// Makes commonMain's console front end read ZubraMarkdown and RTF page texts.
void installPageTextConverters();
