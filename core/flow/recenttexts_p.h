#pragma once
// The bounded memory of the variable manager's parse caches: texts and what
// they parsed to, the least recently used dropped first. Library-internal.
#include <QHash>
#include <QString>
#include <QStringList>
#include <list>

namespace DVCore {

// Texts and what they parsed to, least recently used first out. Not
// locked: the owner guards it.
template<typename Value>
class RecentTexts
{
public:
    // Characters of text one cache keeps at most (a few megabytes), so a
    // few thousand very long texts cannot take the memory either.
    static constexpr qsizetype DefaultCharacterBudget = qsizetype(1) << 22;

    explicit RecentTexts(qsizetype characterBudget = DefaultCharacterBudget)
        : m_budget(characterBudget)
    {
    }

    bool find(const QString &text, Value &value)
    {
        const auto found = m_index.constFind(text);
        if (found == m_index.constEnd())
            return false;
        m_order.splice(m_order.begin(), m_order, found.value()); // now the most recent
        value = found.value()->value;
        return true;
    }

    // Stores a text as the most recent one. A text stored already keeps
    // its value (a text always parses the same) and only becomes the most
    // recent; values shared with readers are never overwritten.
    void insert(const QString &text, const Value &value, int capacity)
    {
        const auto found = m_index.constFind(text);
        if (found != m_index.constEnd()) {
            m_order.splice(m_order.begin(), m_order, found.value());
        } else {
            m_order.push_front(Item{text, value});
            m_index.insert(text, m_order.begin());
            m_characters += text.size();
        }
        trim(capacity);
    }

    // Drops the least recently used texts beyond `capacity` and the
    // character budget; the most recent one always stays.
    void trim(int capacity)
    {
        while (m_order.size() > 1
               && (int(m_order.size()) > capacity || m_characters > m_budget)) {
            const Item &oldest = m_order.back();
            m_characters -= oldest.text.size();
            m_index.remove(oldest.text);
            m_order.pop_back();
        }
    }

    int size() const { return int(m_order.size()); }
    qsizetype characters() const { return m_characters; }
    // The texts, most recently used first.
    QStringList texts() const
    {
        QStringList result;
        for (const Item &item : m_order)
            result.append(item.text);
        return result;
    }

private:
    struct Item
    {
        QString text;
        Value value;
    };
    std::list<Item> m_order; // most recently used first
    QHash<QString, typename std::list<Item>::iterator> m_index;
    qsizetype m_characters = 0;
    const qsizetype m_budget;
};

} // namespace DVCore
