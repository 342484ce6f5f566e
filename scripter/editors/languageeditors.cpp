/*
 * Provides the JavaScript, VBScript and AppleScript editors and the completion and tab-stop
 * helpers behind them. The JavaScript editor owns an interpreter filled with empty sample objects
 * for completion, and it finds function names by handing its text to a temporary project. The
 * other two attach a highlighter to the text edit of their base class and complete from fixed
 * lists; the AppleScript one finds its handlers by matching lines. Tab settings are read from
 * Config on every updateHighlighting() call, so a changed preference shows only after the next
 * call.
 */
#include "scripter/editors/languageeditors.h"
#include "core/flow/flow.h"
#include "core/jobs/ijt.h"
#include "guilib/qsa/config.h"
#include "guilib/qsa/qsinterpreter.h"
#include "guilib/qsa/scripterhighlighter.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/environment/environment.h"
#include "scriptapi/frame/globaluserpreferences.h"
#include "scriptapi/job/job.h"
#include "scripter/shell/scriptercore.h"
#include "scripter/shell/scripterresources.h"
#include "scripter/shell/scripterwindow.h"
#include "scripthost/qsaobjectsfactory.h"
#include "scripthost/qsascripting.h"
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QRegularExpression>

namespace Scripter {

QString entryPointCompletions()
{
    // The argument lists contain commas, so the entries are joined with semicolons, and no entry
    // may contain a semicolon itself.
    return QStringList{QStringLiteral("jobArrived( s, job )"),
                       QStringLiteral("timerFired( s )"),
                       QStringLiteral("initializeProcessing( e )"),
                       QStringLiteral("finalizeProcessing( e )"),
                       QStringLiteral("cleanupAfterAbort( e )"),
                       QStringLiteral("isPropertyValid( s, tag, value )"),
                       QStringLiteral("getLibraryForProperty( s, tag )"),
                       QStringLiteral("findApplicationPath( e, startup )"),
                       QStringLiteral("isConnectionPropertyValid( s, c, tag, value )"),
                       QStringLiteral("getLibraryForConnectionProperty( s, c, tag )")}
        .join(QLatin1Char(';'));
}

// The tab stop is a distance in pixels: the width of one "x" times the tab size. With an "x" 7
// pixels wide and a tab size of 4, the stops are 28 pixels apart. In a proportional font a tab
// therefore matches four "x" but not four of every character.
void applyTabStops(QTextEdit *edit)
{
    const QMap<QString, ConfigStyle> styles = Config::readStyles();
    const QFont font = styles.value(Config::kStandardStyle).font;
    edit->setTabStopDistance(QFontMetricsF(font).horizontalAdvance(QLatin1Char('x'))
                             * Config::indentTabSize());
}

JavaScriptEditor::JavaScriptEditor(ScripterWindow *window)
    : QSEditor(window), m_pWindow(window)
{
    setMinimumSize(1, 1);
    // The default program is set before the signals are connected, so opening an editor does not
    // mark the window as modified.
    setText(ScripterResources::DEFAULT_JAVASCRIPT_CODE);
    connect(this, &QSEditor::textChanged, this, &JavaScriptEditor::isUndoRedoAvailable);
    connect(textEdit()->document(), &QTextDocument::modificationChanged, this,
            &JavaScriptEditor::scriptChanged);

    m_pInterpreter = new QSInterpreter();
    // The environment is built on the interpreter, and the sample objects below are built on the
    // environment, which fixes the order of these steps.
    m_pEnvironment = new QSAEnvironment(m_pInterpreter->interpreter(), false, nullptr, nullptr,
                                        QString(), QString(), QString(), GlobalUserPreferences());
    auto *objects = new QSAObjectsFactory(m_pEnvironment, nullptr);
    auto *utilities = new QSUtilFactory(2);
    DVCore::ILogInterface *log = ScripterCore::logInterface();
    m_pFlow = DVCore::Flow::createEmptyFlow(QStringLiteral("0"));
    m_pElement = std::make_unique<Wendro>(m_pFlow, QString(), m_pEnvironment, nullptr, log);
    // The object names match the argument names in the entry points, as in "jobArrived( s, job )",
    // so completion works on the names a script normally uses.
    m_pElement->setObjectName(QStringLiteral("s"));
    m_pTicket = DVCore::IJT::createEmptyIJT();
    m_pJob = std::make_unique<Job>(m_pTicket, m_pEnvironment, log);
    m_pJob->setObjectName(QStringLiteral("job"));
    m_pEnvironmentObject = std::make_unique<Environment>(m_pEnvironment, log);
    m_pEnvironmentObject->setObjectName(QStringLiteral("e"));
    m_pInterpreter->addObjectFactory(utilities);
    m_pInterpreter->addObjectFactory(objects);
    m_pInterpreter->addTransientObject(m_pElement.get());
    m_pInterpreter->addTransientObject(m_pJob.get());
    m_pInterpreter->addTransientObject(m_pEnvironmentObject.get());
    // The editor gets the interpreter last, when the factories and sample objects are already
    // registered.
    setInterpreter(m_pInterpreter, nullptr);
}

// Tears down in reverse dependency order, starting by detaching the editor from the interpreter.
// The unique_ptr members are reset by hand because they would otherwise be destroyed after this
// body, when the environment, ticket and flow they use are already deleted.
JavaScriptEditor::~JavaScriptEditor()
{
    setInterpreter(nullptr, nullptr);
    // The script objects use the environment, the ticket and the flow.
    m_pEnvironmentObject.reset();
    m_pJob.reset();
    m_pElement.reset();
    delete m_pInterpreter;
    delete m_pEnvironment;
    delete m_pTicket;
    delete m_pFlow;
}

// Uses a new project on each call, so functions from an earlier text cannot linger. The error mode
// is switched off first because the text may be half typed and must not raise error reports.
QStringList JavaScriptEditor::getFunctionsList()
{
    QSProject project;
    project.interpreter()->setErrorMode(QSInterpreter::Nothing);
    project.createScript(QStringLiteral("ScriptName"), text());
    return project.interpreter()->functions(0);
}

void JavaScriptEditor::setEmptyScript()
{
    textEdit()->clear();
    setText(ScripterResources::DEFAULT_JAVASCRIPT_CODE);
}

// Runs on every text change. It reports the undo and redo state to listeners and also marks the
// window as modified, so it is more than a query.
void JavaScriptEditor::isUndoRedoAvailable()
{
    emit undoAvailable(isUndoAvailable());
    emit redoAvailable(isRedoAvailable());
    if (m_pWindow)
        m_pWindow->setWindowModified(true);
}

VBScriptEditor::VBScriptEditor()
{
    // The highlighter must exist before updateHighlighting() is called at the end of the
    // constructor, since that method uses it unchecked.
    m_pHighlighter = new ScripterHighlighter(editor(), QStringLiteral("VBScriptEditor"),
                                             ScripterResources::VBSCRIPT_KEYWORDS);
    editor()->setPlainText(ScripterResources::DEFAULT_VBSCRIPT_CODE);
    editor()->initCompleter(entryPointCompletions(), ScripterResources::VBSCRIPT_KEYWORDS);
    updateHighlighting();
}

VBScriptEditor::~VBScriptEditor()
{
    // Runs before the base class destructor, so the highlighter goes while the base part of the
    // editor still exists.
    delete m_pHighlighter;
}

void VBScriptEditor::setEmptyScript()
{
    editor()->setPlainText(ScripterResources::DEFAULT_VBSCRIPT_CODE);
}

void VBScriptEditor::updateHighlighting()
{
    m_pHighlighter->updateStyles();
    applyTabStops(editor());
}

QStringList VBScriptEditor::getFunctionsList()
{
    // No entry point of a VBScript program is offered for testing.
    return QStringList();
}

AppleScriptEditor::AppleScriptEditor()
{
    m_pHighlighter = new ScripterHighlighter(editor(), QStringLiteral("AppleScriptEditor"),
                                             ScripterResources::APPLE_KEYWORDS);
    editor()->setPlainText(ScripterResources::DEFAULT_APPLESCRIPT_CODE);
    editor()->initCompleter(entryPointCompletions(), ScripterResources::APPLE_KEYWORDS);
    updateHighlighting();
}

AppleScriptEditor::~AppleScriptEditor()
{
    delete m_pHighlighter;
}

void AppleScriptEditor::setEmptyScript()
{
    editor()->setPlainText(ScripterResources::DEFAULT_APPLESCRIPT_CODE);
}

void AppleScriptEditor::updateHighlighting()
{
    m_pHighlighter->updateStyles();
    applyTabStops(editor());
}

QStringList AppleScriptEditor::getFunctionsList()
{
    return entryPoints(editor()->toPlainText());
}

// Tests each line for each name, so the result follows kNames and uses its spelling: "on
// JobArrived(s, job)" yields "jobarrived". A handler that is defined twice is listed twice.
QStringList AppleScriptEditor::entryPoints(const QString &program)
{
    static const QStringList kNames = {
        QStringLiteral("jobarrived"), QStringLiteral("timerfired"),
        QStringLiteral("initializeProcessing"), QStringLiteral("finalizeProcessing"),
        QStringLiteral("cleanupAfterAbort"), QStringLiteral("isPropertyValid"),
        QStringLiteral("getLibraryForProperty"), QStringLiteral("findApplicationPath"),
        QStringLiteral("isConnectionPropertyValid"), QStringLiteral("getLibraryForConnectionProperty")};
    // Each block comment by itself (shortest match), so that handlers
    // between two comments stay.
    static const QRegularExpression comment(QStringLiteral("\\(\\*.*?\\*\\)"),
                                            QRegularExpression::DotMatchesEverythingOption);
    // Works on a copy. Removing a comment that spans lines also removes its line breaks and joins
    // the text around it; a comment without its closing mark stays.
    QString text = program;
    text.remove(comment);
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    QStringList result;
    for (const QString &name : kNames) {
        // The handler must start its line and have both parentheses on it. "on timerFired(s)"
        // matches, while "end timerFired" and "-- on timerFired(s)" do not.
        const QRegularExpression handler(
            QStringLiteral("^\\s*on\\s+") + QRegularExpression::escape(name)
                + QStringLiteral("\\s*\\({1}.*\\){1}.*"),
            QRegularExpression::CaseInsensitiveOption);
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = handler.match(line);
            if (match.hasMatch() && match.capturedStart() == 0 && match.capturedLength() == line.size())
                result.append(name);
        }
    }
    return result;
}

} // namespace Scripter
