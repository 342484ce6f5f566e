/*
 * Answers validity questions from the test's map, leaving message untouched for valid tags.
 */
#include "guilib/tests/doubles/fakepropertyparent.h"

bool FakePropertyParent::isValid(const QString &tag, QString &message) const
{
    ++validityQuestions;
    const auto it = invalidTags.constFind(tag);
    if (it == invalidTags.cend())
        return true;
    message = it.value();
    return false;
}
