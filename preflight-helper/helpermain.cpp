/*
 * Runs the helper programs from start-up to exit: make the temporary folder, load the library,
 * serve commands until the loop ends, then undo the steps. runPalloxHelper hands runAction to the
 * command loop, while runPallox3Helper hands over the action function of CorvanePalloxLibrary and
 * has no cache or finalize steps. Both need the QCoreApplication before the library search, which
 * starts from the application's directory.
 */
#include "preflight-helper/helpermain.h"

#include "preflight-helper/corvanelibrary.h"
#include "preflight-helper/corvaneprocess.h"
#include "preflight-helper/helperfolder.h"
#include "preflight-helper/iccprofilelib.h"
#include "preflight-helper/kzmlibrary.h"
#include "preflight-helper/mutatorlists.h"
#include "preflight-helper/protocol.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// True means the name was known, not that the action succeeded. Names not listed here go to the
// ICC list commands, whose false result reaches the command loop.
bool runAction(const QString &command)
{
    if (command == QLatin1String("ListProfiles"))
        PalloxMutators::listProfiles();
    else if (command == QLatin1String("ListActions"))
        PalloxMutators::listActions();
    else if (command == QLatin1String("Process"))
        PalloxRun::process();
    else if (command == QLatin1String("GetStats"))
        PalloxRun::getStats();
    else if (command == QLatin1String("ListErrors"))
        PalloxRun::listTypeFromReport(0);
    else if (command == QLatin1String("ListWarnings"))
        PalloxRun::listTypeFromReport(1);
    else if (command == QLatin1String("ListFixes"))
        PalloxRun::listTypeFromReport(2);
    else if (command == QLatin1String("FinalizeProcess"))
        PalloxRun::finalizeProcess();
    else
        return PalloxIcc::dispatchListCommand(command);
    return true;
}

} // namespace

int runPalloxHelper(int argc, char **argv, int variant)
{
    PalloxMutators::LoadMutatorCache();
    QCoreApplication app(argc, argv);
    // The folder first: once the start-up reply is out, the parent may rely on it.
    PalloxHelperFolder::makeTempFolder(QDir::tempPath());
    KZM::loadPalloxLibrary(variant);
    PalloxProtocol::runCommandLoop(&runAction);
    // The process data is released while the library is still initialised. The folder goes after
    // Finalize because Initialize was given it as the library's temporary folder.
    PalloxRun::releaseProcess();
    KZM8ns::Finalize();
    PalloxHelperFolder::removeTempFolder();
    PalloxMutators::WriteMutatorCache();
    return 0;
}

int runPallox3Helper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PalloxHelperFolder::makeTempFolder(QDir::tempPath());
    CorvanePalloxLibrary::loadPalloxLibrary();
    PalloxProtocol::runCommandLoop(&CorvanePalloxLibrary::runAction);
    PalloxHelperFolder::removeTempFolder();
    return 0;
}
