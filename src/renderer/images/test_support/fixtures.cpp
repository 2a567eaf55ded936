#include "renderer/images/image_error.h"
