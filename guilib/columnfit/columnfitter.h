#pragma once
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>

class QAbstractItemModel;
class QAbstractItemView;
class QHeaderView;
class QTimer;

namespace GuiLib {

// Keeps the columns of an item view wide enough for the texts they show.
// Whenever rows arrive or change, the view is shown, resized or scrolled,
// each column grows to the widest of its header's text and of its cells in
// the rows on screen, a cell counted up to a bound of characters of the
// view's font (never narrower than the header's text). The first time the
// view is shown a column nobody else has sized is set to just that (its
// title alone while no rows are shown), which may be narrower than the
// header's default; after that columns only grow,
// so they do not jump as rows come and go. A column sized by its owner (a
// stored width) only grows; a column the user has resized keeps the user's
// width. Left alone are hidden columns, the last
// column when the header stretches it, columns the header sizes itself and
// rows whose first column spans the whole row. GUI thread only; the fitter
// is a child of the view and follows a model the view is given later.
class ColumnFitter : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultMaxChars = 48;

    // `header` is the view's horizontal header (a tree's header, a table's
    // horizontal header).
    ColumnFitter(QAbstractItemView *view, QHeaderView *header, int maxChars = kDefaultMaxChars);

    // A bound of its own for one column, in average characters.
    void setMaxChars(int logical, int chars);
    // A column the fitter leaves to its owner.
    void exclude(int logical);

    // Fits at once (the events above fit on the next turn of the event loop).
    void fit();
    // The width column `logical` needs for its header and the cells shown
    // now, within its bound; 0 for a hidden column.
    int wantedWidth(int logical) const;
    // The width of every shown column as wanted (the stretched last column
    // with its header's text and cells up to its bound), plus the frame and
    // the vertical scroll bar: how wide the view would show all in full.
    int wantedViewWidth() const;
    // The user has resized the column: its width stays the user's.
    bool userSized(int logical) const { return m_userSized.contains(logical); }

    // The fitter of `view`, if it has one.
    static ColumnFitter *of(const QAbstractItemView *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void schedule();
    void watchModel();
    void sectionResized(int logical);
    bool fitsItself(int logical) const;
    int boundOf(int logical) const;
    // The widest cell of `logical` in the rows on screen.
    int widestShownCell(int logical) const;

    QPointer<QAbstractItemView> m_view;
    QPointer<QHeaderView> m_header;
    QPointer<QAbstractItemModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;
    QTimer *m_timer = nullptr;
    int m_maxChars;
    QHash<int, int> m_columnMaxChars;
    QSet<int> m_excluded;
    QSet<int> m_userSized;
    QSet<int> m_sizedByOthers; // resized by someone else than the fitter
    QSet<int> m_fitted;        // sized by the fitter at least once
    bool m_fitting = false;
};

} // namespace GuiLib
