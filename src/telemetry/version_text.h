// Version texts read exactly as QVersionNumber::fromString reads them (leading
// dot-separated non-negative integers, reading stops at the first character that
// does not fit), without its conversions and allocations for the plain texts that
// driver lists are made of.
#pragma once

#include <QStringView>
#include <QVersionNumber>

QVersionNumber readVersionText(QStringView text);
