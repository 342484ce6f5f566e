#pragma once
#include <QList>
#include <QString>
#include <QStringList>

// Value types of the variable reference language: a reference such as
// [Job.PrivateData:Key='Customer'] in a text property parses into a Variable
// with its Arguments; the depot describes each variable by a
// VariableDefinition and the script functions it needs by LibraryDefinitions.
// All are plain copyable values; any thread may use its own copies.

// One argument of a reference: Key='Customer' gives name Key, value Customer.
struct Argument
{
    QString name;
    QString value;

    void clear()
    {
        name.clear();
        value.clear();
    }
};

// One parsed reference: the variable name as written ("Job.Name") and its
// arguments in the order written.
struct Variable
{
    QString name;
    QList<Argument> arguments;

    void clear()
    {
        name.clear();
        arguments.clear();
    }
    // Argument names are compared without regard to letter case.
    bool findArgument(const QString &argumentName) const
    {
        const QString wanted = argumentName.toLower();
        for (const Argument &argument : arguments) {
            if (argument.name.toLower() == wanted)
                return true;
        }
        return false;
    }
    // The value of the first argument of that name; a null text when absent.
    QString getArgValue(const QString &argumentName) const
    {
        const QString wanted = argumentName.toLower();
        for (const Argument &argument : arguments) {
            if (argument.name.toLower() == wanted)
                return argument.value;
        }
        return QString();
    }
};

// An error of the reference language. `message` is English and may hold the
// placeholders "%11" to "%16", filled from p11..p16 when the error is
// rendered (DVCore::VariableManager::formatVariableError); "%11" always
// names the property.
struct VariableError
{
    QString message;
    QString p11;
    QString p12;
    QString p13;
    QString p14;
    QString p15;
    QString p16;
};

// The text parts and the reference texts (brackets included) of a property
// text; there is always one text part more than there are references.
struct ParsedTextProperty
{
    QStringList textParts;
    QStringList variableTexts;

    void clear()
    {
        textParts.clear();
        variableTexts.clear();
    }
};

// The type of a variable's value. The numbers are stored (condition XML), so
// they never change; 1 is not assigned.
enum class VariableType : int {
    Text = 0,
    Boolean = 2,
    Integer = 3,
    Rational = 4,
    Date = 5,
};

// One variable of the depot. `indexed` variables yield a list of values.
// `arguments` are optional argument names, `requiredArguments` those that
// must be given, `libraries` the names of the library entries the script
// needs, `script` the expression in the script host's language.
struct VariableDefinition
{
    QString name;
    QString description;
    VariableType type = VariableType::Text;
    bool indexed = false;
    QStringList arguments;
    QStringList requiredArguments;
    QStringList libraries;
    QString script;
};

// One script function of the depot's library.
struct LibraryDefinition
{
    QString name;
    QString script;
};
