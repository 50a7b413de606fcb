#include "router/RouterLink.h"

RouterLink::~RouterLink() = default;
