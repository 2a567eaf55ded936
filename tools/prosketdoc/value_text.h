// Property values as prosketdoc prints them: shortest round-trip numbers, true/false,
// colours as r,g,b,a on the 0 to 255 scale, sizes as WxH, strings as they are.
#pragma once

#include <QVariant>

#include <string>

std::string valueText(const QVariant& value);
