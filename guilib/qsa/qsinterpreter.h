#pragma once
#include "scripthost/scriptutilfactory.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class ScriptInterpreter;
class ScriptObjectFactory;

// The utility classes of an interpreter (flag value 2: "Dir").
class QSUtilFactory : public ScriptUtilFactory
{
    Q_OBJECT
public:
    explicit QSUtilFactory(unsigned flags = DirClass) : ScriptUtilFactory(flags) {}
};

// A scratch JavaScript interpreter of the script development application
// over the script host's ScriptInterpreter. Scripts handed to it are kept
// as text: checkSyntax() parses the dialect and functions() reads the
// top-level function declarations, neither running any code; evaluate()
// runs a script. GUI thread only (the thread that made it).
class QSInterpreter : public QObject
{
    Q_OBJECT
public:
    enum ErrorMode { Notify = 0, Nothing = 1 };
    enum FunctionFlags { FunctionNames = 0 };

    explicit QSInterpreter(QObject *parent = nullptr);
    ~QSInterpreter() override;

    // Nothing (1): errors are only kept (errorMessage()); Notify (0): they
    // are also emitted through error().
    void setErrorMode(int mode) { m_errorMode = mode; }
    int errorMode() const { return m_errorMode; }

    // False for a text of the dialect that does not parse; the reason is
    // then in errorMessage(). Runs nothing.
    bool checkSyntax(const QString &code);
    QString errorMessage() const { return m_errorMessage; }
    int errorLine() const { return m_errorLine; }

    // Takes ownership.
    void addObjectFactory(ScriptObjectFactory *factory);
    // The object under its object name; not owned.
    void addTransientObject(QObject *object);
    QList<QObject *> transientObjects() const { return m_objects; }

    // Keeps a script's text for functions(); nothing runs.
    void addScript(const QString &name, const QString &code);
    // Runs a script now; invalid after an error.
    QVariant evaluate(const QString &code, const QString &name = QString());
    // The names of the functions that the kept scripts declare at their top
    // level, in their order (flags 0).
    QStringList functions(int flags = FunctionNames) const;

    // The top-level function declarations of a JavaScript text of the
    // dialect; strings, comments, regular expressions and nested functions
    // are passed over.
    static QStringList topLevelFunctions(const QString &code);

    ScriptInterpreter *interpreter() const { return m_pInterpreter.get(); }

signals:
    void error(const QString &message, int line);

private:
    void reportError(const QString &message, int line);
    // Walks a translated text outside strings, comments and regular
    // expressions, collecting the top-level function names into `names`
    // (may be null); false when a bracket closes one never opened.
    static bool scan(const QString &code, QStringList *names);

    std::unique_ptr<ScriptInterpreter> m_pInterpreter;
    QList<QObject *> m_objects;
    QStringList m_scripts;
    int m_errorMode = Notify;
    QString m_errorMessage;
    int m_errorLine = 0;
};

// A set of named scripts over one interpreter: createScript() adds a
// script, interpreter() gives the interpreter. GUI thread only.
class QSProject : public QObject
{
    Q_OBJECT
public:
    explicit QSProject(QObject *parent = nullptr);
    ~QSProject() override;

    // Adds a script; false (and nothing added) when it does not parse.
    bool createScript(const QString &name, const QString &code);
    QStringList scriptNames() const { return m_names; }
    QSInterpreter *interpreter() const { return m_pInterpreter; }

private:
    QSInterpreter *m_pInterpreter; // child
    QStringList m_names;
};
