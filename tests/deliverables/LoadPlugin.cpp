// A plugin of a program, linked into it, that starts an object of the trading library from its
// constructor: the library's first threads start before the program's main, as they do when a
// plugin (or a library put in with LD_PRELOAD) makes an object as it loads. The program that
// links it takes the object with QometLoadPluginObject. The C library hands a constructor the
// program's arguments: those of LibraryLoadProgram.cpp, PORT and FLOW_DIR first.
#include <string>

#include "QometMoxlTraderApi.h"

namespace {

CQometMoxlTraderApi* g_object = nullptr;

__attribute__((constructor)) void StartAnObjectAtLoad(int argc, char** argv, char**) {
    if (argc < 3) return;
    std::string flowPath = std::string(argv[2]) + "/plugin_";
    g_object = CQometMoxlTraderApi::CreateMoxlTraderApi(flowPath.c_str());
    if (g_object == nullptr) return;
    std::string location = std::string("tcp://127.0.0.1:") + argv[1];
    g_object->RegisterFront(&location[0]);
    g_object->Init();
}

}  // namespace

// The object the constructor started (null when it could not), never released.
extern "C" __attribute__((visibility("default"))) CQometMoxlTraderApi* QometLoadPluginObject() {
    return g_object;
}
