/*
 * Sorts the exception in flight by type into a message and shows it through the current dialogs:
 * those a scope has put in a shared pointer, or a fallback while that is null.
 */
#include "platform/widgets/Guard.h"

#include "platform/Exceptions.h"
#include "platform/widgets/QtOperatorDialogs.h"

#include <new>

namespace {

OperatorDialogs* installedDialogs = nullptr;

} // namespace

bool MessageOfCurrentException(std::string& message) {
    try {
        // Rethrows the exception being handled so that the clauses below can sort it; with none,
        // this ends the program.
        throw;
    } catch (const EAbort&) {
        return false;
    } catch (const EInOutError& e) {
        message = e.Reason().empty() ? e.Message() : InOutErrorText(e);
    } catch (const Exception& e) {
        message = e.Message();
    } catch (const std::bad_alloc&) {
        // Caught ahead of its base std::exception, whose clause would show what() instead.
        message = "メモリが不足しています";
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "予期しないエラーが発生しました";
    }
    return true;
}

void ReportCurrentException() noexcept {
    try {
        std::string message;
        if (MessageOfCurrentException(message))
            GuardDialogs().ShowError(message);
    } catch (...) {
        // Showing the box failed as well; there is nothing left to tell the operator with.
    }
}

OperatorDialogs& GuardDialogs() {
    if (installedDialogs != nullptr)
        return *installedDialogs;
    static QtOperatorDialogs programDialogs;
    return programDialogs;
}

ScopedGuardDialogs::ScopedGuardDialogs(OperatorDialogs& dialogs) : previous_(installedDialogs) {
    installedDialogs = &dialogs;
}

ScopedGuardDialogs::~ScopedGuardDialogs() {
    // Scopes must end in reverse order: B opened inside an outermost A puts back A's dialogs, then
    // A puts back null.
    installedDialogs = previous_;
}
