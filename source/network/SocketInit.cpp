/*
 * Defines the one set-up object, built while the library loads.
 */
#include "network/SocketInit.h"

CSocketInit _SOCKET_INIT;
