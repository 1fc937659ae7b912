#include "encoders.hpp"
