/*
 * Checks what the fatal-error macros print and how the process ends. Each case runs in a child: a
 * raised design or runtime error prints one line with the text, the line and the file, then ends
 * by SIGSEGV. A lock error puts the perror line first, while a printed error leaves the process
 * running. The exception objects copy their message, and CBaseObject's isA and checkType compare
 * the exact class name.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "FatalCapture.h"
#include "event/Mutex.h"
#include "utility/BaseObject.h"
#include "utility/FatalError.h"

namespace {

// Gives CBaseObject a concrete type whose output writes nothing.
class CPlainObject : public CBaseObject {
public:
    void output(CLogger*, int) override {}
};

TEST(FatalErrorTest, ReportsPrintOneLineAndEndBySegv) {
    struct Case {
        const char* kind;
        void (*raise)();
    };
    const Case cases[] = {
        {"DesignError", [] { RAISE_DESIGN_ERROR("broken invariant"); }},
        {"RuntimeError", [] { RAISE_RUNTIME_ERROR("broken invariant"); }},
    };
    for (const Case& c : cases) {
        // An application handler for SIGSEGV must not keep the process alive.
        TChildOutcome out = RunInChild([&] {
            // The empty handler would catch an ordinary SIGSEGV, and the child must still end by
            // that signal.
            std::signal(SIGSEGV, [](int) {});
            c.raise();
        });
        EXPECT_TRUE(out.signaled) << c.kind;
        EXPECT_EQ(SIGSEGV, out.signal) << c.kind;
        std::string prefix = std::string(c.kind) + ":broken invariant in line ";
        EXPECT_EQ(0u, out.output.rfind(prefix, 0)) << out.output;
        EXPECT_NE(std::string::npos, out.output.find(" of file ")) << out.output;
        // The line ends with the file name of the macro's call site followed by a newline.
        EXPECT_NE(std::string::npos, out.output.find("FatalErrorTest.cpp\n")) << out.output;
    }
}

TEST(FatalErrorTest, LockFailurePrintsPerrorThenDesignError) {
    TChildOutcome out = RunInChild([] {
        // Route stderr into the captured stdout so that the perror line is seen in order.
        dup2(STDOUT_FILENO, STDERR_FILENO);
        RAISE_LOCK_ERROR("pthread_spin_lock");
    });
    EXPECT_TRUE(out.signaled);
    EXPECT_EQ(SIGSEGV, out.signal);
    // The perror text comes first, followed by the DesignError line.
    EXPECT_EQ(0u, out.output.rfind("pthread_spin_lock: ", 0)) << out.output;
    EXPECT_NE(std::string::npos, out.output.find("\nDesignError:pthread_spin_lock in line "))
        << out.output;
}

TEST(FatalErrorTest, PrintedErrorLineDoesNotEndTheProcess) {
    TChildOutcome out = RunInChild([] { PRINT_RUNTIME_ERROR("Invalid port"); });
    // The child exits normally with status 0 after printing the line.
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(0, out.exitStatus);
    EXPECT_EQ(0u, out.output.rfind("RuntimeError:Invalid port in line ", 0)) << out.output;
}

TEST(FatalErrorTest, ExceptionsOwnTheirMessage) {
    char msg[] = "temporary";
    CDesignError design(msg, __FILE__, 7);
    CRuntimeError runtime(msg, "file.cpp", 9);
    // The message is overwritten after the errors are built, and both still return the original
    // text.
    std::strcpy(msg, "changed!!");
    EXPECT_STREQ("temporary", design.GetMsg());
    EXPECT_STREQ(__FILE__, design.GetFile());
    EXPECT_EQ(7, design.GetLineNo());
    EXPECT_STREQ("temporary", runtime.GetMsg());
    EXPECT_EQ(9, runtime.GetLineNo());
}

TEST(BaseObjectTest, IsAMatchesTheExactClassName) {
    CPlainObject object;
    EXPECT_EQ(1, object.isA("CBaseObject"));
    // The comparison is case-sensitive and does not ignore trailing spaces.
    EXPECT_EQ(0, object.isA("cbaseobject"));
    EXPECT_EQ(0, object.isA("CBaseObject "));
    EXPECT_STREQ("CBaseObject", object.getType());
}

TEST(BaseObjectTest, CheckTypeThrowsInvalidObjectWithTheCallersPlace) {
    CPlainObject object;
    EXPECT_NO_THROW(object.checkType("CBaseObject", __FILE__, __LINE__));
    try {
        object.checkType("CPackage", "caller.cpp", 42);
        FAIL() << "checkType accepted a wrong class";
    } catch (CDesignError* error) {
        EXPECT_STREQ("Invalid Object", error->GetMsg());
        EXPECT_STREQ("caller.cpp", error->GetFile());
        EXPECT_EQ(42, error->GetLineNo());
        delete error;
    }
}

}  // namespace
