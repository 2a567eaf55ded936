#include "frontends/page_text.h"

void installPageTextConverters() { setPageTextConverters(PageTextConverters()); }
