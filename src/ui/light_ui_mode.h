// How much of each light editor the lights panel shows.
#pragma once

enum class LightUIMode : int { Unset = 0, Compact = 1, Basic = 2, Advanced = 3 };
