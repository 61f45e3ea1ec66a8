// An application that opens and closes the two client libraries itself, as the steps on its
// command line say, with interface objects of each running against the test front program
// meanwhile. Built twice: opening the libraries with dlopen and linking neither, and linking both,
// the market-data library first (QOMET_LINKED_MD_FIRST).
//
//     library_load_program PORT FLOW_DIR STEP...
//
// A library is T (trading) or M (market data) in the program's namespace, or t or m, their
// copies in a second namespace (the first of them opened makes it); the other library is the
// other letter of the same case.
//   open:X:global  open:X:local   dlopen it with RTLD_GLOBAL or RTLD_LOCAL (t, m: dlmopen, local)
//   open:X:linked                 the linked library (the linked build only)
//   close:X                       dlclose it
//   gone:X                        it is no longer loaded (dlopen with RTLD_NOLOAD finds nothing)
//   run:X      an object of X, started and connected, that goes on as X's running object
//   end:X      Release of X's running object from here (it has gone when that returns)
//   self:X     an object of X that releases itself in its OnFrontConnected; Join returns 1
//   release:X  an object of X whose OnFrontConnected releases the other's running object; Join
//              of that returns 1; the object of X is then released from here
//   join:X     an object of X whose OnFrontConnected joins the other's running object, which
//              returns 0 at once; the object of X is then released from here
//   exit:X     an object of X whose OnFrontConnected releases the other's running object, waits
//              there until the thread of that release has ended and ends the process with exit
//   wait:X     a thread of the program joins X's running object and waits there as the program
//              goes on (and returns from main: the object is never released)
//   wait:plugin  the same with the object that a plugin linked into the program started from
//              its constructor (LoadPlugin.cpp; the plugin build only)
//   late:X     an exit handler that takes the step self:X at the process's exit; registered
//              before X is opened, it runs after X's static destructors and exit handlers
//   heap:mark  notes the bytes of heap in use
//   heap:flat  the heap in use has grown by at most kHeapAllowance since heap:mark
// Then it returns from main. Exit status 0; 3 when a step fails (the reason on stderr), 4 when a
// wait never ends.
//
// Built a fourth time (QOMET_LOAD_PLUGIN) linking the plugin, and with it the trading library.
//
// Built a third time (QOMET_HOLD_THREAD_ENDS, exporting its symbols) to hold every thread that a
// library started with std::thread at its last call out of the library's code, the destruction
// of the thread's state, until a thread joins it or a close step has unloaded a library: a thread
// of a library that runs that library's code after its dlclose then does so at once (and the
// program ends with SIGSEGV). After each close step the program waits until the threads let go
// have ended.
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QometMoxlMdApi.h"
#include "QometMoxlTraderApi.h"
#include "Sanitizers.h"

#if defined(QOMET_TEST_UNDER_ASAN) || defined(QOMET_TEST_UNDER_TSAN)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// The interface of either library's object, as the steps use it.
struct TObject {
    std::atomic<bool> connected{false};
    std::atomic<bool> acted{false};
    std::function<void(TObject*)> onConnected;  // runs in the first OnFrontConnected
    std::function<void()> release;
    std::function<int()> join;
};

template <typename TSpi>
class CSpi final : public TSpi {
public:
    explicit CSpi(TObject* object) : m_object(object) {}
    void OnFrontConnected() override {
        if (m_object->connected.exchange(true)) return;
        if (m_object->onConnected) m_object->onConnected(m_object);
        m_object->acted = true;
    }

private:
    TObject* m_object;
};

using TCreateTrader = CQometMoxlTraderApi* (*)(const char*);
using TCreateMd = CQometMoxlMdApi* (*)(const char*, bool, bool);

struct TLibrary {
    const char* path;
    bool trader;
    bool secondNamespace;
    void* handle = nullptr;
    TObject* running = nullptr;
};

int g_port = 0;
std::string g_flows;
int g_made = 0;
// Every object and callback object made, kept until the program ends: a Join may come after a
// release, and each object's callbacks after its release has begun.
std::vector<std::shared_ptr<void>> g_kept;
// In the order of their letters, "TMtm".
TLibrary g_libraries[4] = {{QOMET_TRADER_LIBRARY, true, false},
                           {QOMET_MD_LIBRARY, false, false},
                           {QOMET_TRADER_LIBRARY, true, true},
                           {QOMET_MD_LIBRARY, false, true}};
// The second namespace, once made.
Lmid_t g_namespace = LM_ID_NEWLM;
// Far more than the heap's own ups and downs, far less than what one library keeping its state
// after each of a row's closes adds up to.
const size_t kHeapAllowance = 64 * 1024;
size_t g_heapMark = 0;

[[noreturn]] void Fail(const std::string& step, const std::string& why, int status = 3) {
    std::fprintf(stderr, "step %s: %s\n", step.c_str(), why.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

// The identifiers of this process's threads.
std::set<std::string> ThreadIds() {
    std::set<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.') ids.insert(entry->d_name);
        closedir(tasks);
    }
    return ids;
}

// Polls the condition until it holds; a wait of more than about twenty seconds never ends.
void WaitFor(const std::string& step, const std::function<bool()>& condition) {
    for (int i = 0; i < 10000 && !condition(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!condition()) Fail(step, "the wait never ended", 4);
}

#ifdef QOMET_HOLD_THREAD_ENDS
// The threads held, the ones joined, and whether a close step has returned.
struct THeld {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<pthread_t> joined;
    std::vector<pid_t> letGo;  // held threads let go by a close
    int arrived = 0;           // threads that came to be held
    int closes = 0;
};
THeld& Held() {
    static THeld* held = new THeld();
    return *held;
}

// Releases made in callbacks so far, each on a thread of its own.
int g_callbackReleases = 0;

// Before a close step: waits until the thread of each release made in a callback is held.
void BeforeClose(const std::string& step) {
    THeld& held = Held();
    WaitFor(step, [&held] {
        std::lock_guard<std::mutex> guard(held.lock);
        return held.arrived >= g_callbackReleases;
    });
}

// After a close step: lets the held threads go and waits until those have ended.
void AfterClose(const std::string& step) {
    THeld& held = Held();
    std::vector<pid_t> letGo;
    {
        std::lock_guard<std::mutex> guard(held.lock);
        held.closes++;
        held.changed.notify_all();
    }
    WaitFor(step, [&held] {
        std::lock_guard<std::mutex> guard(held.lock);
        for (pid_t tid : held.letGo) {
            struct stat info;
            std::string task = "/proc/self/task/" + std::to_string(tid);
            if (stat(task.c_str(), &info) == 0) return false;
        }
        return true;
    });
}
#endif

void* Factory(const std::string& step, const TLibrary& library) {
#ifdef QOMET_LINKED_MD_FIRST
    if (!library.secondNamespace) {
        if (library.trader)
            return reinterpret_cast<void*>(&CQometMoxlTraderApi::CreateMoxlTraderApi);
        return reinterpret_cast<void*>(&CQometMoxlMdApi::CreateMoxlMdApi);
    }
#endif
    if (library.handle == nullptr) Fail(step, "the library is not open");
    void* found =
        dlsym(library.handle, library.trader ? "_ZN19CQometMoxlTraderApi19CreateMoxlTraderApiEPKc"
                                             : "_ZN15CQometMoxlMdApi15CreateMoxlMdApiEPKcbb");
    if (found == nullptr) Fail(step, dlerror());
    return found;
}

// Makes an object of the library, with onConnected for its first OnFrontConnected, starts it and
// waits until that has run.
TObject* Start(const std::string& step, const TLibrary& library,
               std::function<void(TObject*)> onConnected) {
    auto kept = std::make_shared<TObject>();
    g_kept.push_back(kept);
    TObject* object = kept.get();
    object->onConnected = std::move(onConnected);
    std::string flowPath = g_flows + "/" + std::to_string(++g_made) + "_";
    std::string location = "tcp://127.0.0.1:" + std::to_string(g_port);
    auto wire = [object, &location](auto* api, auto* spi) {
        api->RegisterSpi(spi);
        object->release = [api] { api->Release(); };
        object->join = [api] { return api->Join(); };
        api->RegisterFront(&location[0]);
        api->Init();
    };
    if (library.trader) {
        auto create = reinterpret_cast<TCreateTrader>(Factory(step, library));
        CQometMoxlTraderApi* api = create(flowPath.c_str());
        if (api == nullptr) Fail(step, "no object");
        auto spi = std::make_shared<CSpi<CQometMoxlTraderSpi>>(object);
        g_kept.push_back(spi);
        wire(api, spi.get());
    } else {
        auto create = reinterpret_cast<TCreateMd>(Factory(step, library));
        CQometMoxlMdApi* api = create(flowPath.c_str(), false, false);
        if (api == nullptr) Fail(step, "no object");
        auto spi = std::make_shared<CSpi<CQometMoxlMdSpi>>(object);
        g_kept.push_back(spi);
        wire(api, spi.get());
    }
    WaitFor(step, [object] { return object->acted.load(); });
    return object;
}

// Join, from this thread, of an object released in a callback: 1 once the release has returned.
void Joined(const std::string& step, TObject* object) {
    int joined = object->join();
    if (joined != 1) Fail(step, "Join returned " + std::to_string(joined));
}

// The bytes of heap in use. A sanitizer's allocator takes the C library's place, whose count
// then stands still.
size_t HeapInUse() {
#if defined(QOMET_TEST_UNDER_ASAN) || defined(QOMET_TEST_UNDER_TSAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Joins the object on a thread of its own, left waiting there, once that thread waits.
void WaitInAJoin(const std::string& step, std::function<int()> join) {
    std::atomic<bool> joining{false};
    std::thread([join, &joining] {
        joining = true;
        join();
    }).detach();
    WaitFor(step, [&joining] { return joining.load(); });
    // The Join waits once it has found the object started: a short while is enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

#ifdef QOMET_LOAD_PLUGIN
extern "C" CQometMoxlTraderApi* QometLoadPluginObject();
#endif

void RunStep(const std::string& step) {
    if (step == "wait:plugin") {
#ifdef QOMET_LOAD_PLUGIN
        CQometMoxlTraderApi* api = QometLoadPluginObject();
        if (api == nullptr) Fail(step, "the plugin made no object");
        WaitInAJoin(step, [api] { return api->Join(); });
        return;
#else
        Fail(step, "no plugin in this build");
#endif
    }
    if (step.rfind("late:", 0) == 0) {
        static std::string late;
        late = "self:" + step.substr(5);
        if (std::atexit([] { RunStep(late); }) != 0) Fail(step, "no exit handler");
        return;
    }
    if (step == "heap:mark") {
        g_heapMark = HeapInUse();
        return;
    }
    if (step == "heap:flat") {
        size_t now = HeapInUse();
        if (now > g_heapMark + kHeapAllowance)
            Fail(step, "the heap in use grew from " + std::to_string(g_heapMark) + " to " +
                           std::to_string(now) + " bytes");
        return;
    }
    size_t colon = step.find(':');
    if (colon == std::string::npos || colon + 1 >= step.size()) Fail(step, "not a step");
    std::string verb = step.substr(0, colon);
    size_t letter = std::string("TMtm").find(step[colon + 1]);
    if (letter == std::string::npos) Fail(step, "not a library");
    TLibrary& library = g_libraries[letter];
    TLibrary& other = g_libraries[letter ^ 1];
    std::string mode = colon + 2 < step.size() ? step.substr(colon + 3) : "";
    if (verb == "open") {
        if (mode == "linked") return;
        if (library.secondNamespace) {
            if (mode != "local") Fail(step, "a second namespace's copy is opened local");
            library.handle = dlmopen(g_namespace, library.path, RTLD_NOW | RTLD_LOCAL);
            if (library.handle != nullptr && g_namespace == LM_ID_NEWLM &&
                dlinfo(library.handle, RTLD_DI_LMID, &g_namespace) != 0)
                Fail(step, dlerror());
        } else {
            library.handle =
                dlopen(library.path, RTLD_NOW | (mode == "global" ? RTLD_GLOBAL : RTLD_LOCAL));
        }
        if (library.handle == nullptr) Fail(step, dlerror());
    } else if (verb == "close") {
#ifdef QOMET_HOLD_THREAD_ENDS
        BeforeClose(step);
#endif
        if (dlclose(library.handle) != 0) Fail(step, dlerror());
        library.handle = nullptr;
#ifdef QOMET_HOLD_THREAD_ENDS
        AfterClose(step);
#endif
    } else if (verb == "gone") {
        void* still = nullptr;
        if (!library.secondNamespace)
            still = dlopen(library.path, RTLD_NOW | RTLD_NOLOAD);
        else if (g_namespace != LM_ID_NEWLM)
            still = dlmopen(g_namespace, library.path, RTLD_NOW | RTLD_NOLOAD);
        if (still != nullptr) {
            dlclose(still);
            Fail(step, "the library is still loaded");
        }
        // With every library unloaded no object is left that a callback or a Join could reach:
        // what was kept for them goes, so that only the libraries' heap stays counted.
        bool anyOpen = false;
        for (const TLibrary& each : g_libraries) anyOpen = anyOpen || each.handle != nullptr;
        if (!anyOpen) {
            g_kept.clear();
            g_kept.shrink_to_fit();
        }
    } else if (verb == "run") {
        if (library.running != nullptr) Fail(step, "it has a running object");
        library.running = Start(step, library, nullptr);
    } else if (verb == "end") {
        if (library.running == nullptr) Fail(step, "no running object");
        library.running->release();
        library.running = nullptr;
    } else if (verb == "wait") {
        if (library.running == nullptr) Fail(step, "no running object");
        WaitInAJoin(step, library.running->join);
    } else if (verb == "self") {
#ifdef QOMET_HOLD_THREAD_ENDS
        g_callbackReleases++;
#endif
        Joined(step, Start(step, library, [](TObject* self) { self->release(); }));
    } else if (verb == "release" || verb == "join") {
        TObject* target = other.running;
        if (target == nullptr) Fail(step, "the other library has no running object");
        std::atomic<int> joined{-1};
        bool releasing = verb == "release";
#ifdef QOMET_HOLD_THREAD_ENDS
        if (releasing) g_callbackReleases++;
#endif
        TObject* object = Start(step, library, [target, releasing, &joined](TObject*) {
            if (releasing)
                target->release();
            else
                joined = target->join();
        });
        if (releasing) {
            Joined(step, target);
            other.running = nullptr;
        } else if (joined != 0) {
            Fail(step, "Join in the callback returned " + std::to_string(joined.load()));
        }
        object->release();
    } else if (verb == "exit") {
        TObject* target = other.running;
        if (target == nullptr) Fail(step, "the other library has no running object");
        Start(step, library, [target, step](TObject*) {
            std::set<std::string> before = ThreadIds();
            target->release();
            std::set<std::string> started;
            for (const std::string& id : ThreadIds())
                if (before.count(id) == 0) started.insert(id);
            WaitFor(step, [&started] {
                std::set<std::string> now = ThreadIds();
                for (const std::string& id : started)
                    if (now.count(id) != 0) return false;
                return true;
            });
            std::exit(0);
        });
        Fail(step, "the process went on after its exit");
    } else {
        Fail(step, "not a step");
    }
}

}  // namespace

#ifdef QOMET_HOLD_THREAD_ENDS
// Both exported (the build hides symbols by default), so that the libraries call these.

// std::thread's state destructor, called by the destructor of the state a library made (the
// library's code) when the thread's function has returned: the thread's last call out of it.
extern "C" __attribute__((visibility("default"))) void _ZNSt6thread6_StateD2Ev(void* state) {
    using TDestructor = void (*)(void*);
    static TDestructor next =
        reinterpret_cast<TDestructor>(dlsym(RTLD_NEXT, "_ZNSt6thread6_StateD2Ev"));
    next(state);
    Dl_info info;
    if (dladdr(__builtin_return_address(0), &info) == 0 || info.dli_fname == nullptr ||
        std::strstr(info.dli_fname, "libqomet") == nullptr)
        return;
    THeld& held = Held();
    std::unique_lock<std::mutex> lock(held.lock);
    const pthread_t self = pthread_self();
    const int closes = held.closes;
    held.arrived++;
    held.changed.wait(lock, [&] {
        return held.closes != closes ||
               std::find_if(held.joined.begin(), held.joined.end(), [self](pthread_t joined) {
                   return pthread_equal(joined, self);
               }) != held.joined.end();
    });
    if (held.closes != closes) held.letGo.push_back(gettid());
}

extern "C" __attribute__((visibility("default"))) int pthread_join(pthread_t thread,
                                                                   void** result) {
    using TJoin = int (*)(pthread_t, void**);
    static TJoin next = reinterpret_cast<TJoin>(dlsym(RTLD_NEXT, "pthread_join"));
    {
        THeld& held = Held();
        std::lock_guard<std::mutex> guard(held.lock);
        held.joined.push_back(thread);
        held.changed.notify_all();
    }
    return next(thread, result);
}
#endif

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT FLOW_DIR STEP...\n", argv[0]);
        return 1;
    }
    g_port = std::atoi(argv[1]);
    g_flows = argv[2];
    for (int i = 3; i < argc; i++) RunStep(argv[i]);
    return 0;
}
