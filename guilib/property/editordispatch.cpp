/*
 * Turns an editor id and a property's current value into a new value, mostly by running a modal
 * dialog. invokeEditor first answers the ids that stand for a fixed value, then packs its
 * arguments into one EditorRun and passes it to the file chooser or to runDialogEditor, which
 * picks the dialog by id. Most branches build a dialog and give it to runValueDialog together with
 * a callback that reads the new value from it. Values made of several items travel as XML
 * descriptions tagged with a type, and that type decides whether an editor may start from the old
 * value. The seams and the variables factory are state shared by all runs.
 */
#include "guilib/property/editordispatch.h"

#include "core/environment/localizemanager.h"
#include "core/flow/validators.h"
#include "core/flow/xmlvalueprocessor.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/librarynote.h"
#include "guilib/property/editordispatch_p.h"
#include "guilib/property/genericpropertyeditor.h"
#include "guilib/property/ipeappproxy.h"
#include "guilib/property/ipropertyparent.h"
#include "guilib/valuedialogs/datafieldsdialog.h"
#include "guilib/valuedialogs/emailaccountsdialog.h"
#include "guilib/valuedialogs/emailinfodialog.h"
#include "guilib/valuedialogs/ftpdirectorydialog.h"
#include "guilib/valuedialogs/geometrydialogmanager.h"
#include "guilib/valuedialogs/globaldatafieldsdialog.h"
#include "guilib/valuedialogs/passwordsdialog.h"
#include "guilib/valuedialogs/selectfromlibrarydialog.h"
#include "guilib/valuedialogs/selectfromlistdialog.h"
#include "guilib/valuedialogs/validatedtextdialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpressionValidator>
#include <QTextEdit>

#include <memory>

using DVCore::XMLValueProcessor;
using DVCore::XMLValues;

namespace GuiLib {

namespace {

// Null until a factory is registered. runVariablesEditor reads it anew in each run, so a change
// takes effect from the next run on.
IVariablesDialogFactory *s_variablesFactory = nullptr;

// Builds a fresh set at each call, so that a reset does not depend on what was changed before. The
// two timeouts are not assigned here and keep the initial values given in the struct.
EditorDispatchSeams defaultSeams()
{
    EditorDispatchSeams seams;
    seams.runDialog = [](QDialog *dialog) { return dialog->exec(); };
    seams.chooseFile = chooseOpenFile;
    seams.chooseFolder = [](QWidget *parent, const QString &caption, const QString &startPath) {
        // A window of its own that shows folders only.
        return QFileDialog::getExistingDirectory(parent, caption, startPath,
                                                 QFileDialog::ShowDirsOnly);
    };
    // The dialog writes the accepted choices into the caller's `printer`, so a plain bool is
    // enough as the answer and the dialog itself can live on the stack.
    seams.runPrintDialog = [](QPrinter *printer, QWidget *parent, const QString &title) {
        QPrintDialog dialog(printer, parent);
        dialog.setWindowTitle(title);
        return dialog.exec() == QDialog::Accepted;
    };
    seams.warn = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    };
    return seams;
}

// The values that need no window: set to `result` and true for such an id.
bool fixedValue(const QString &editorId, const QString &type, QString &result)
{
    // The ids for all, all other and none are shared by file and folder filters; only the type
    // tells which of the two constants is meant.
    const bool folders = type == XMLValues::EDITORTYPE_FOLDERFILTER;
    // The map holds pointers so that a miss can be told from a hit: value() gives a null pointer
    // for an unknown id, while a known id gives a pointer even if its text were empty. Being a
    // local static, it is filled at the first call and not during program start, when the
    // constants it copies its keys from might not be set up yet.
    static const QMap<QString, const QString *> plain = {
        {XMLValues::EDITOR_NOBOOL, &XMLValues::NO},
        {XMLValues::EDITOR_AUTOMANAGED, &XMLValues::AUTOMANAGED},
        {XMLValues::EDITOR_AUTOMATIC, &XMLValues::AUTOMATIC},
        {XMLValues::EDITOR_DATAMODEL, &XMLValues::MDDATAMODEL},
        {XMLValues::EDITOR_JOBNAME, &XMLValues::MDJOBNAME},
        {XMLValues::EDITOR_ALLFILES, &XMLValues::ALLFILES},
        {XMLValues::EDITOR_ALLFOLDERS, &XMLValues::ALLFOLDERS},
        {XMLValues::EDITOR_ALLOTHERFILES, &XMLValues::ALLOTHERFILES},
        {XMLValues::EDITOR_ALLOTHERFOLDERS, &XMLValues::ALLOTHERFOLDERS},
        {XMLValues::EDITOR_NOFILES, &XMLValues::NOFILES},
        {XMLValues::EDITOR_NOFOLDERS, &XMLValues::NOFOLDERS},
        {XMLValues::EDITOR_USERDATA, &XMLValues::UP_USERDATA},
        {XMLValues::EDITOR_SYSTEMDATA, &XMLValues::UP_SYSTEMDATA},
        {XMLValues::EDITOR_DEFAULT, &XMLValues::UP_DEFAULT},
    };
    if (const QString *value = plain.value(editorId)) {
        result = *value;
    } else if (editorId == XMLValues::EDITOR_NONE) {
        // An empty result is a real answer here: the function still gives true, so the property is
        // cleared and no dialog opens.
        result = QString();
    } else if (editorId == XMLValues::EDITOR_ALL) {
        result = folders ? XMLValues::ALLFOLDERS : XMLValues::ALLFILES;
    } else if (editorId == XMLValues::EDITOR_ALLOTHER) {
        result = folders ? XMLValues::ALLOTHERFOLDERS : XMLValues::ALLOTHERFILES;
    } else if (editorId == XMLValues::EDITOR_NO) {
        result = folders ? XMLValues::NOFOLDERS : XMLValues::NOFILES;
    } else if (editorId == XMLValues::EDITOR_INLINE) {
        // The starting value for a property edited in place depends on its type. For an enum the
        // choices follow the prefix and a colon, separated by semicolons, and the first non-empty
        // one is taken: the choices ";low;high" give "low". With no choices at all, value(0) gives
        // an empty string instead of failing.
        if (type == XMLValues::EDITORTYPE_BOOL)
            result = XMLValues::YES;
        else if (type == XMLValues::EDITORTYPE_NUMBER)
            result = QStringLiteral("0");
        else if (type.startsWith(XMLValues::EDITORTYPE_ENUM + QLatin1Char(':')))
            result = type.mid(XMLValues::EDITORTYPE_ENUM.size() + 1)
                         .split(QLatin1Char(';'), Qt::SkipEmptyParts)
                         .value(0);
        else
            result = QString();
    } else {
        // `result` is left untouched here, so it may be read only after a true return.
        return false;
    }
    return true;
}

// The items of `value` when it is a value description of Type `ownType`;
// none otherwise, so that a dialog never starts from another editor's
// items.
QStringList ownItems(const QString &value, const QString &ownType)
{
    // The types are compared exactly. An editor that stores its items under another id than its
    // own must therefore ask for the stored type, as the pattern editors do.
    XMLValueProcessor processor(value);
    return processor.m_type == ownType ? processor.m_values : QStringList();
}

// The non-empty lines of `text`.
QStringList nonEmptyLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    // A null string equals an empty one, so this drops every empty line: "a\n\nb\n" leaves "a" and
    // "b". Lines holding only spaces are not empty and stay.
    lines.removeAll(QString());
    return lines;
}

// `items` as a value description of `type`, or "" when there are none.
QString describe(const QString &type, const QStringList &items)
{
    // Removing the last item in a dialog thus empties the value, where a description without
    // entries would still look like a value that is set.
    return items.isEmpty() ? QString() : XMLValueProcessor::generateXMLValue(type, items);
}

// The counterpart of describe for data fields, with the same rule for an empty list.
QString describeFields(const QString &type, const QList<DVCore::UniversalData> &fields)
{
    return fields.isEmpty() ? QString() : XMLValueProcessor::generateXMLValue(type, fields);
}

// The file-type entries of the "types" and "filetype" editors; none when
// the core's list cannot be read.
QStringList defaultFileTypes()
{
    QFile file(QStringLiteral(":/xml/xml_DefaultFileTypes.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The type of the description is not checked, unlike in ownItems, because the text comes from
    // a resource and not from a property value.
    return XMLValueProcessor(QString::fromUtf8(file.readAll())).m_values;
}

// A run without an owner looks the same as an owner whose attribute is not set, so callers need
// only one test for empty.
QString extraProperty(const EditorRun &run, const QString &attribute)
{
    return run.owner ? run.owner->getExtraProperty(run.tag, attribute) : QString();
}

// The hint, then a line with the owner's extra property `attribute` when
// it is set.
QString hintWithExtra(const EditorRun &run, const QString &attribute)
{
    const QString extra = extraProperty(run, attribute);
    return extra.isEmpty() ? run.hint : run.hint + QLatin1Char('\n') + extra;
}

// The owner is handed its own XML data along with the item type and tag. Without an owner the list
// is empty, which libraryEntries then treats like a library that offers nothing.
QStringList pluginData(const EditorRun &run)
{
    return run.owner ? run.owner->getPluginData(run.itemType, run.tag, run.owner->getXMLData())
                     : QStringList();
}

// The entries a library chooser offers; when there are none, `message`
// gets what the library said of it (its note), or that it offers nothing,
// so that the chooser never shows a bare empty list.
QStringList libraryEntries(const EditorRun &run, QString &message)
{
    const QStringList offered = pluginData(run);
    const QStringList entries = DVCore::withoutLibraryNotes(offered);
    // One real entry is enough to leave `message` as it was, even if the library sent a note
    // beside it.
    if (!entries.isEmpty())
        return entries;
    // The note has to be looked up in the list as offered, since `entries` has had the notes taken
    // out.
    QString note = DVCore::libraryNoteOf(offered);
    if (note.isEmpty())
        note = QCoreApplication::translate("GuiLib::EditorDispatch",
                                           "The library offers nothing to choose from.");
    // An existing message is kept and the note follows after a blank line: "Pick one" and "Not
    // connected" become "Pick one\n\nNot connected".
    message = message.isEmpty() ? note : message + QStringLiteral("\n\n") + note;
    return entries;
}

// Runs `dialog` (owned from here on) under the geometry of `dialogName`:
// accepted, the geometry is stored and `result` read from the dialog;
// cancelled, the cancel flag is set and the value stays.
template<typename Dialog, typename Result>
QString runValueDialog(const EditorRun &run, Dialog *dialog, const QString &dialogName,
                       Result result)
{
    // Deletes the dialog on both ways out; a QObject leaves its parent when deleted, so the parent
    // does not delete it again. `geometry` is declared after it and is therefore destroyed first,
    // while the dialog it was given still exists. The callback's result is complete before either
    // goes.
    std::unique_ptr<Dialog> owned(dialog);
    GeometryDialogManager geometry(run.tag, run.itemType, dialogName, dialog);
    // Any code other than Accepted counts as a cancel. The unchanged value alone would not tell
    // the caller, who could have accepted the same text, so the flag carries the difference.
    if (editorDispatchSeams().runDialog(dialog) != QDialog::Accepted) {
        run.cancelled = true;
        return run.value;
    }
    geometry.saveGeometry();
    return result(*dialog);
}

// Reads the text without formatting, the match to the setPlainText in newTextDialog. It also
// serves directly as the callback of the multi-line text editor.
QString plainText(const ValidatedTextDialog &dialog)
{
    return dialog.m_pTextEdit->toPlainText();
}

// A text dialog showing `text` as it is: a value is plain text, also
// where it looks like markup, so that accepting it unchanged gives it back
// unchanged.
ValidatedTextDialog *newTextDialog(const EditorRun &run, const QString &hint, const QString &text,
                                   QValidator *validator, bool variablesAllowed)
{
    auto *dialog = new ValidatedTextDialog(run.parent, run.title, hint, QString(), run.name,
                                           validator, variablesAllowed);
    // As with text given to the constructor, the validator first judges
    // the user's change.
    const QSignalBlocker blocker(dialog->m_pTextEdit);
    // The blocker lasts until the function returns, so this first fill reaches no connected slot,
    // while later typing does.
    dialog->m_pTextEdit->setPlainText(text);
    return dialog;
}

// The "description" editor's text for its dialog, and back, by tag: lists
// kept as one line are edited one item per line.
bool isListTag(const QString &tag)
{
    // The two tests differ on purpose of scope: "DropdownItems" may stand anywhere in the tag, so
    // "MyDropdownItems" is a list, but "EmailAddresses" has to be the whole tag.
    return tag.contains(QLatin1String("DropdownItems")) || tag == QLatin1String("EmailAddresses");
}

// `text` is a copy, so the replacing does not touch the property's value. A list "a;b" is shown as
// two lines, and a hierarchy "Main/Sub" likewise. This must stay the reverse of
// descriptionFromDialog, or a value accepted unchanged would come back altered.
QString descriptionToDialog(const QString &tag, QString text)
{
    if (isListTag(tag))
        return text.replace(QLatin1Char(';'), QLatin1Char('\n'));
    if (tag == QLatin1String("HierarchyInfo"))
        return text.replace(QLatin1Char('/'), QLatin1Char('\n'));
    return text;
}

QString descriptionFromDialog(const QString &tag, QString text)
{
    if (isListTag(tag)) {
        // Both kinds of line break become separators, so a CR LF pair first gives ";;" and the
        // loop below reduces it to one.
        text.replace(QLatin1Char('\r'), QLatin1Char(';'));
        text.replace(QLatin1Char('\n'), QLatin1Char(';'));
        // One pass is not enough, because replace does not look again at what it has just written:
        // "a;;;b" becomes "a;;b" and only the second pass gives "a;b". Blank lines therefore add
        // no empty items between others.
        while (text.contains(QLatin1String(";;")))
            text.replace(QLatin1String(";;"), QLatin1String(";"));
        return text;
    }
    // Separators are not merged here as they are for lists, so a blank line stays as an empty
    // level: "A\n\nB" gives "A//B".
    if (tag == QLatin1String("HierarchyInfo"))
        return text.replace(QLatin1Char('\n'), QLatin1Char('/'));
    return text;
}

// A text dialog for the items of a value, one per line, giving back the
// non-empty lines as a description of `resultType`.
QString runLinesEditor(const EditorRun &run, const QString &ownType, const QString &resultType,
                       const QString &message, QValidator *validator,
                       const QString &dialogName)
{
    // A value of another type gives no items, so the dialog opens empty. Items "a" and "b" are
    // shown as "a\nb"; if the user leaves "a\n\nc", the new value describes "a" and "c".
    const QString text = ownItems(run.value, ownType).join(QLatin1Char('\n'));
    auto *dialog = newTextDialog(run, message, text, validator, false);
    return runValueDialog(run, dialog, dialogName, [&](const ValidatedTextDialog &d) {
        return describe(resultType, nonEmptyLines(plainText(d)));
    });
}

QString runVariablesEditor(const EditorRun &run, const QString &text, const QString &dialogName)
{
    // The pointer is kept for the whole run, so the dialog is read by the same factory that made
    // it even if another one is registered while the dialog is open.
    IVariablesDialogFactory *factory = s_variablesFactory;
    if (!factory)
        return run.value;
    QDialog *dialog = factory->createDialog(run.editorId, run.parent, run.title, text, run.name);
    // As with a missing factory, the value stays and the cancel flag is not set, because no user
    // has declined anything.
    if (!dialog)
        return run.value;
    return runValueDialog(run, dialog, dialogName, [&](QDialog &d) {
        return factory->dialogValue(run.editorId, &d);
    });
}

QString runLibraryEditor(const EditorRun &run)
{
    QString message = run.hint;
    const QString libraryMessage = extraProperty(run, QStringLiteral("SelectFromLibMes"));
    // A message set by the owner replaces the hint, and does so before libraryEntries runs, which
    // may add a note to whichever of the two was chosen.
    if (!libraryMessage.isEmpty())
        message = DVCore::LocalizeManager::instance()->getLocalizedArgument(
            libraryMessage, QStringLiteral("Logging"));
    QStringList entries;
    // File types come from the built-in list and not from the library, so in that case no note is
    // added to the message.
    if (run.itemType == QLatin1String("FileType") || run.editorId == XMLValues::EDITOR_FILETYPE)
        entries = defaultFileTypes();
    else
        entries = libraryEntries(run, message);
    // The raw value is passed in, without ownItems, because this editor's value is the chosen item
    // itself: getCurrentItem goes back without being wrapped in a description.
    auto *dialog =
        new SelectFromLibraryDialog(run.parent, run.title, message, run.value, entries);
    return runValueDialog(run, dialog, QStringLiteral("Library"),
                          [](const SelectFromLibraryDialog &d) { return d.getCurrentItem(); });
}

QString runDataFieldsEditor(const EditorRun &run)
{
    // The fields are taken whatever type the value carries. The result is always tagged with the
    // id of the running editor, so the type follows the editor last used.
    const QList<DVCore::UniversalData> fields = XMLValueProcessor(run.value).m_dataFields;
    if (run.editorId == XMLValues::EDITOR_GLOBALDATAFIELDS) {
        auto *dialog = new GlobalDataFieldsDialog(run.parent, run.title, fields);
        return runValueDialog(run, dialog, QStringLiteral("GlobalDataFields"),
                              [&](const GlobalDataFieldsDialog &d) {
                                  return describeFields(run.editorId, d.getCurrentFields());
                              });
    }
    // The user and metadata field editors share this dialog. The id tells it which of them is
    // running and also names its geometry, so each keeps a size of its own.
    auto *dialog = new DataFieldsDialog(run.parent, run.title, fields, run.editorId);
    return runValueDialog(run, dialog, run.editorId, [&](const DataFieldsDialog &d) {
        return describeFields(run.editorId, d.getCurrentFields());
    });
}

QString runEmailInfoEditor(const EditorRun &run, bool mapMode)
{
    // The type has to equal the running editor's id, so entries written in map mode are not
    // offered in the other mode, nor the reverse.
    XMLValueProcessor processor(run.value);
    const QList<DVCore::EmailInform> infos =
        processor.m_type == run.editorId ? processor.m_emails : QList<DVCore::EmailInform>();
    auto *dialog =
        new EmailInfoDialog(run.parent, run.title, infos, run.itemType, mapMode, run.name);
    const QString dialogName = mapMode ? QStringLiteral("EInfoMap") : QStringLiteral("EInfo");
    return runValueDialog(run, dialog, dialogName,
                          [&](const EmailInfoDialog &d) {
                              const QList<DVCore::EmailInform> result = d.getCurrentInfo();
                              // An empty list means no value in both modes. Outside map mode a
                              // blank first entry counts as none too, so accepting an unfilled
                              // form clears the value. The emptiness test has to come first, since
                              // constFirst needs a list with at least one entry.
                              const bool none = result.isEmpty()
                                  || (!mapMode && result.constFirst().isEmpty());
                              return none ? QString()
                                          : XMLValueProcessor::generateXMLValue(run.editorId,
                                                                                result);
                          });
}

// Tests the id against one editor after another by exact comparison, each branch returning the new
// value. Several ids may share a branch.
QString runDialogEditor(const EditorRun &run)
{
    const QString &id = run.editorId;
    if (id == XMLValues::EDITOR_CHOOSEFOLDER)
        return runFolderChooser(run);
    // This value is plain text and not a description, so there is no type check; the tag alone
    // decides how it is split into lines and joined again.
    if (id == XMLValues::EDITOR_DESCRIPTION) {
        auto *dialog =
            newTextDialog(run, run.hint, descriptionToDialog(run.tag, run.value), nullptr, false);
        return runValueDialog(run, dialog, QStringLiteral("Description"),
                              [&](const ValidatedTextDialog &d) {
                                  return descriptionFromDialog(run.tag, plainText(d));
                              });
    }
    if (id == XMLValues::EDITOR_PASSWDEF) {
        // Passwords are entered masked, one per entry, and never shown as
        // text.
        auto *dialog = new PasswordsDialog(run.parent, run.title, run.hint,
                                           ownItems(run.value, XMLValues::EDITOR_PASSWDEF));
        return runValueDialog(run, dialog, QStringLiteral("Passwords"),
                              [](const PasswordsDialog &d) {
                                  return describe(XMLValues::EDITOR_PASSWDEF, d.getPasswords());
                              });
    }
    if (id == XMLValues::EDITOR_PATTERNS || id == XMLValues::EDITOR_FILEPATTERNS
        || id == XMLValues::EDITOR_FOLDERPATTERNS) {
        // The three pattern ids all store their items under the one patterns type, so a value
        // written by one can be opened by the others. The validator lives on this stack frame,
        // which is long enough because runValueDialog destroys the dialog before returning.
        DVCore::FilePatternsValidator validator;
        return runLinesEditor(run, XMLValues::EDITOR_PATTERNS, XMLValues::EDITOR_PATTERNS,
                              run.hint, &validator, QStringLiteral("Patterns"));
    }
    if (id == XMLValues::EDITOR_REGEXP) {
        // Any text is a candidate expression: the validator accepts all.
        QRegularExpressionValidator validator(QRegularExpression(
            QStringLiteral(".*"), QRegularExpression::DotMatchesEverythingOption));
        // An expression is a single item. The whole text goes back as one entry, line breaks
        // included, and is not split as in runLinesEditor; this is also why the dot in the
        // validator has to match line breaks. With no stored item, value(0) gives an empty text.
        auto *dialog =
            newTextDialog(run, run.hint, ownItems(run.value, id).value(0), &validator, false);
        return runValueDialog(run, dialog, QStringLiteral("RegExp"),
                              [&](const ValidatedTextDialog &d) {
                                  const QString text = plainText(d);
                                  return text.isEmpty()
                                      ? QString()
                                      : XMLValueProcessor::generateXMLValue(id, {text});
                              });
    }
    if (id == XMLValues::EDITOR_ASKPLUGIN || id == XMLValues::EDITOR_FILETYPE)
        return runLibraryEditor(run);
    if (id == XMLValues::EDITOR_TYPES) {
        auto *dialog = new SelectFromListDialog(run.parent, run.title, run.hint,
                                                ownItems(run.value, id), defaultFileTypes(),
                                                false);
        return runValueDialog(run, dialog, QStringLiteral("Types"),
                              [&](const SelectFromListDialog &d) {
                                  return describe(id, d.getCurrentItems());
                              });
    }
    if (id == XMLValues::EDITOR_STRINGLIST)
        return runLinesEditor(run, id, id, hintWithExtra(run, QStringLiteral("StringListMes")),
                              nullptr, QStringLiteral("StringList"));
    if (id == XMLValues::EDITOR_CHOOSEDIR) {
        auto *dialog = new FTPDirectoryDialog(run.parent, run.title, run.relatedValues, run.value);
        // `relatedValues` may be null and is tested before it is read. The wait cursor is shown
        // only when a server is named.
        if (run.relatedValues && !run.relatedValues->value(QStringLiteral("FTPServer")).isEmpty())
            dialog->setCursor(Qt::WaitCursor);
        return runValueDialog(run, dialog, QStringLiteral("FTPDir"),
                              [](const FTPDirectoryDialog &d) { return d.getCurrentDirectory(); });
    }
    if (id == XMLValues::EDITOR_MAPEINFOEDIT || id == XMLValues::EDITOR_EINFOEDIT)
        return runEmailInfoEditor(run, id == XMLValues::EDITOR_MAPEINFOEDIT);
    if (id == XMLValues::EDITOR_ACCOUNTSDEF) {
        auto *dialog =
            new EmailAccountsDialog(run.parent, run.title, run.hint, ownItems(run.value, id));
        return runValueDialog(run, dialog, QStringLiteral("Accounts"),
                              [&](const EmailAccountsDialog &d) {
                                  return describe(id, d.getValues());
                              });
    }
    if (id == XMLValues::EDITOR_GLOBALDATAFIELDS || id == XMLValues::EDITOR_USERDATAFIELDS
        || id == XMLValues::EDITOR_METADATAFIELDS)
        return runDataFieldsEditor(run);
    if (id == XMLValues::EDITOR_SLTEXTWITHVAR) {
        // The raw value is offered only when the subtype says that it was written by this editor
        // or in place. After any other editor the dialog starts empty, so that a description is
        // not edited as if it were text.
        const bool own = run.subType == id || run.subType == XMLValues::EDITOR_INLINE;
        return runVariablesEditor(run, own ? run.value : QString(),
                                  QStringLiteral("SingleLineTextWithVariables"));
    }
    if (id == XMLValues::EDITOR_MLTEXTWITHVAR) {
        // A value another editor described as items is not a text to edit.
        const bool described = !XMLValueProcessor(run.value).m_type.isEmpty();
        auto *dialog =
            newTextDialog(run, run.hint, described ? QString() : run.value, nullptr, true);
        return runValueDialog(run, dialog, QStringLiteral("MultiLineTextWithVariables"),
                              plainText);
    }
    // Stricter than the single-line text above: a value entered in place is not taken over as a
    // condition.
    if (id == XMLValues::EDITOR_CONDITIONWITHVAR)
        return runVariablesEditor(run, run.subType == id ? run.value : QString(),
                                  QStringLiteral("ConditionWithVariables"));
    if (id == XMLValues::EDITOR_EXTERNAL)
        return runExternalEditor(run);
    if (id == XMLValues::EDITOR_PRINTSETTINGS)
        return runPrintSettingsEditor(run);
    if (id == XMLValues::EDITOR_ASKPLUGIN2) {
        QString message = hintWithExtra(run, QStringLiteral("SelectManyFromLibMes"));
        // This may add a note to `message`, so it has to run before the dialog is built with that
        // message. The chosen items are stored as a description under this id, unlike the single
        // plain item of runLibraryEditor.
        const QStringList entries = libraryEntries(run, message);
        auto *dialog = new SelectFromListDialog(run.parent, run.title, message,
                                                ownItems(run.value, id), entries, true);
        return runValueDialog(run, dialog, QStringLiteral("Library2"),
                              [&](const SelectFromListDialog &d) {
                                  return describe(id, d.getCurrentItems());
                              });
    }
    // An id that no branch knows keeps the value and leaves the cancel flag alone.
    return run.value;
}

} // namespace

EditorDispatchSeams &editorDispatchSeams()
{
    // Created with the defaults on first use and handed out by reference, so what a caller assigns
    // holds for later runs.
    static EditorDispatchSeams seams = defaultSeams();
    return seams;
}

void resetEditorDispatchSeams()
{
    // Assigns into the same object, so references obtained earlier stay valid and see the
    // defaults, timeouts included.
    editorDispatchSeams() = defaultSeams();
}

void setVariablesDialogFactory(IVariablesDialogFactory *factory)
{
    s_variablesFactory = factory;
}

IVariablesDialogFactory *variablesDialogFactory()
{
    return s_variablesFactory;
}

// Neither this function nor runValueDialog clears `cancelled`, so the caller has to pass it in as
// false to tell a cancel from an accepted value. The unnamed string parameter is not used.
QString GenericPropertyEditor::invokeEditor(const QString &editorId, const QString &value,
                                            const QString &title, const QString &hint,
                                            bool &cancelled,
                                            QMap<QString, QString> *relatedValues,
                                            const QString &type, const QString &subType,
                                            const QString &itemType, const QString &tag,
                                            const QString &, const QString &name,
                                            IPropertyParent *owner, QWidget *parent)
{
    QString fixed;
    // Comes first because these ids need no window, host or owner; the current value is ignored.
    if (fixedValue(editorId, type, fixed))
        return fixed;

    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    QWidget *dialogParent = parent;
    if (!dialogParent && host)
        dialogParent = host->mainAppWindow();
    // An owner takes precedence over the `parent` argument. The main window is the choice only
    // when neither is given and a host exists.
    if (owner)
        dialogParent = owner->parentWidget();

    // The fields are filled by position. Many neighbours are strings, so two swapped entries would
    // still compile; the order here has to follow the struct's declaration exactly.
    const EditorRun run{editorId, value,   title,   hint, cancelled,    relatedValues, type,
                        subType,  itemType, tag,    name, owner,        dialogParent,  host};
    // Searches within the id instead of comparing it, because a file chooser's id can carry a
    // filter after a bar: with "|Images (*.png)" appended, runFileChooser offers "Images (*.png)",
    // and without it all files. An exact comparison would miss such ids and the value would come
    // back unchanged.
    if (editorId.contains(XMLValues::EDITOR_CHOOSEFILE))
        return runFileChooser(run);
    return runDialogEditor(run);
}

} // namespace GuiLib
