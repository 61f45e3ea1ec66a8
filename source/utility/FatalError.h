// Fatal reports and the two exception types of the foundation.
//
// An internal invariant that breaks, or an operating-system facility the libraries cannot do
// without, ends the process: one line goes to standard output ("DesignError:..." for a
// programming error, "RuntimeError:..." for an environment failure), standard output is flushed
// and the process dies by SIGSEGV, without running destructors or exit handlers. Anything that
// comes from the network, a file or the application is never reported this way.
//
// CDesignError and CRuntimeError are thrown as pointers (only CBaseObject::checkType throws); a
// thread started through CThread catches them, prints them and exits with status 0.
#ifndef QOMET_UTILITY_FATALERROR_H
#define QOMET_UTILITY_FATALERROR_H

#include <cstdio>

// Prints "DesignError:<msg> in line <line> of file <file>" and ends the process by SIGSEGV.
[[noreturn]] void ReportDesignError(const char* msg, int line, const char* file);
// Prints "RuntimeError:<msg> in line <line> of file <file>" and ends the process by SIGSEGV.
[[noreturn]] void ReportRuntimeError(const char* msg, int line, const char* file);

#define RAISE_DESIGN_ERROR(msg) ReportDesignError((msg), __LINE__, __FILE__)
#define RAISE_RUNTIME_ERROR(msg) ReportRuntimeError((msg), __LINE__, __FILE__)

// Reports a failing lock call: perror(<function>) first, then the design-error line.
[[noreturn]] void ReportLockFailure(const char* function, int line, const char* file);
#define RAISE_LOCK_ERROR(function) ReportLockFailure((function), __LINE__, __FILE__)

// Prints one diagnostic line to standard output and carries on. For the error lines that a
// layer prints about bad input from outside (a malformed location, an unknown scheme), which
// must never end the process.
void PrintErrorLine(const char* kind, const char* msg, int line, const char* file);
#define PRINT_RUNTIME_ERROR(msg) PrintErrorLine("RuntimeError", (msg), __LINE__, __FILE__)
#define PRINT_DESIGN_ERROR(msg) PrintErrorLine("DesignError", (msg), __LINE__, __FILE__)

// The text of a thrown error: a copy of the message it owns, the file name (which must live as
// long as the process: the compiler's __FILE__) and the line.
class CErrorReport {
public:
    CErrorReport(const char* msg, const char* file, int line);
    ~CErrorReport();
    CErrorReport(const CErrorReport&) = delete;
    CErrorReport& operator=(const CErrorReport&) = delete;

    const char* GetMsg() const { return m_msg; }
    const char* GetFile() const { return m_file; }
    int GetLineNo() const { return m_line; }

private:
    char* m_msg;
    const char* m_file;
    int m_line;
};

// A programming error, thrown as a pointer.
class CDesignError : public CErrorReport {
public:
    using CErrorReport::CErrorReport;
};

// An environment failure, thrown as a pointer.
class CRuntimeError : public CErrorReport {
public:
    using CErrorReport::CErrorReport;
};

// Standard error, set at load. Kept for the foundation's interface; nothing writes through it.
extern FILE* errorOutput;

// Always 1; kept for the foundation's interface.
int checkSystem();

#endif
