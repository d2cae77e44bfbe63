/*
 * Menus open short: commands registered as hidden stay out of sight behind an expander item until
 * the menu is expanded, the user has chosen them before, or full menus are switched on. Attaching
 * a menu wires its signals and an event filter to this object, which then sets visibility at each
 * opening and reveals the rest on a click, a key or a short rest. The set of used commands links
 * the parts: triggering a hidden item adds to it, the next opening reads it, and it goes to and
 * from the profile as a small checked byte record.
 */
#include "CommandBars.h"

#include "AppProfile.h"
#include "core/IniFile.h"
#include "core/Log.h"

#include <QAction>
#include <QMouseEvent>
#include <QDataStream>
#include <QEvent>
#include <QIODevice>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QTimer>

#include <algorithm>

namespace
{
constexpr char c_szMagic[4] = {'O', 'C', 'B', '1'};
// Upper limit on the stored count, checked before the read loop starts.
constexpr int c_nMaxCommands = 1000;
const char c_szExpander[] = "MenuExpander";
const char c_szKey[] = "CommandBars/Options";

// The expander's double chevron.
QIcon ExpanderIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.6));
    for (int y : {4, 9})
        p.drawPolyline(QPolygonF({QPointF(4, y), QPointF(8, y + 3), QPointF(12, y)}));
    return QIcon(pm);
}
}  // namespace

int CommandOf(const QAction* pAction)
{
    return pAction ? pAction->property("commandId").toInt() : 0;
}

CCommandBars::CCommandBars(QObject* pParent) : QObject(pParent) {}

void CCommandBars::AddHiddenCommand(int nId)
{
    m_hidden.insert(nId);
}

// Call this after the hidden commands are registered and the menu is filled: the loop below
// connects only the items present now, and the expander is appended after them.
void CCommandBars::AttachMenu(QMenu* pMenu)
{
    auto* pExpander = new QAction(ExpanderIcon(), QString(), pMenu);
    pExpander->setObjectName(QLatin1String(c_szExpander));
    pMenu->addAction(pExpander);
    // The expander carries no "commandId", so its command is 0 and it isn't taken for a hidden
    // command unless 0 itself was registered.
    for (QAction* pAction : pMenu->actions())
        if (IsHiddenCommand(CommandOf(pAction)))
            connect(pAction, &QAction::triggered, this, [this, pAction] { m_usedCommands.insert(CommandOf(pAction)); });
    // aboutToShow comes before the menu is displayed, so it already opens with the right items.
    connect(pMenu, &QMenu::aboutToShow, this, [this, pMenu] { PrepareMenu(pMenu); });
    // Resting on the expander opens the rest of the menu.
    auto* pTimer = new QTimer(pMenu);
    pTimer->setSingleShot(true);
    pTimer->setInterval(c_nExpandDelayMs);
    connect(pTimer, &QTimer::timeout, this, [this, pMenu, pExpander] {
        // The menu may have closed or the selection moved during the delay, so both are checked
        // again here.
        if (pMenu->isVisible() && pMenu->activeAction() == pExpander)
            ExpandMenu(pMenu);
    });
    connect(pMenu, &QMenu::hovered, pTimer, [pTimer, pExpander](QAction* pAction) {
        if (pAction == pExpander)
            pTimer->start();
        else
            pTimer->stop();
    });
    pMenu->installEventFilter(this);
}

QAction* CCommandBars::GetExpander(const QMenu* pMenu) const
{
    // Searches direct children only, so the expander of a submenu owned by this menu is not
    // returned by mistake.
    return pMenu ? pMenu->findChild<QAction*>(QLatin1String(c_szExpander), Qt::FindDirectChildrenOnly) : nullptr;
}

void CCommandBars::PrepareMenu(QMenu* pMenu)
{
    bool bHiding = false;
    for (QAction* pAction : pMenu->actions())
    {
        const int nId = CommandOf(pAction);
        if (!IsHiddenCommand(nId))
            continue;
        // Visibility is recomputed at each opening, which also folds away what an earlier
        // expansion revealed.
        const bool bShow = m_bAlwaysShowFullMenus || m_usedCommands.contains(nId);
        pAction->setVisible(bShow);
        bHiding = bHiding || !bShow;
    }
    // The expander appears only when something is held back; with all hidden commands already used
    // it would have nothing to open.
    if (QAction* pExpander = GetExpander(pMenu))
        pExpander->setVisible(bHiding);
}

void CCommandBars::ExpandMenu(QMenu* pMenu)
{
    for (QAction* pAction : pMenu->actions())
        if (IsHiddenCommand(CommandOf(pAction)))
            pAction->setVisible(true);
    if (QAction* pExpander = GetExpander(pMenu))
        pExpander->setVisible(false);
    // An open menu grows to show them.
    if (pMenu->isVisible())
        pMenu->adjustSize();
}

bool CCommandBars::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    auto* pMenu = qobject_cast<QMenu*>(pWatched);
    QAction* pExpander = pMenu ? GetExpander(pMenu) : nullptr;
    // Once the menu is expanded its expander is invisible, and all events go the normal way.
    if (!pExpander || !pExpander->isVisible())
        return QObject::eventFilter(pWatched, pEvent);
    // A click or Enter on the expander opens the menu in full and keeps it open.
    bool bExpand = false;
    if (pEvent->type() == QEvent::MouseButtonRelease)
        bExpand = pMenu->actionAt(static_cast<QMouseEvent*>(pEvent)->position().toPoint()) == pExpander;
    else if (pEvent->type() == QEvent::KeyPress)
    {
        const int nKey = static_cast<QKeyEvent*>(pEvent)->key();
        bExpand = (nKey == Qt::Key_Return || nKey == Qt::Key_Enter || nKey == Qt::Key_Space) && pMenu->activeAction() == pExpander;
    }
    if (!bExpand)
        return QObject::eventFilter(pWatched, pEvent);
    ExpandMenu(pMenu);
    // Consuming the event keeps QMenu from treating the expander as a chosen item, which would
    // close the menu.
    return true;
}

QByteArray CCommandBars::SaveState() const
{
    QByteArray state(c_szMagic, 4);
    QDataStream out(&state, QIODevice::Append);
    out.setByteOrder(QDataStream::LittleEndian);
    // QSet has no stable order; sorting gives the same bytes for the same set of commands.
    QList<int> used(m_usedCommands.begin(), m_usedCommands.end());
    std::sort(used.begin(), used.end());
    out << quint8(m_bAlwaysShowFullMenus ? 1 : 0) << quint32(used.size());
    for (int nId : used)
        out << qint32(nId);
    return state;
}

bool CCommandBars::LoadState(const QByteArray& state)
{
    if (!state.startsWith(QByteArray(c_szMagic, 4)))
        return false;
    QDataStream in(state.mid(4));
    in.setByteOrder(QDataStream::LittleEndian);
    quint8 bFull = 0;
    quint32 nCount = 0;
    in >> bFull >> nCount;
    // The length must match exactly: 4 bytes of magic, 1 for the switch, 4 for the count, then 4
    // per command. Two commands make 17 bytes, and 17 - 4 - 5 = 8 = 2 * 4; a truncated or padded
    // record is refused.
    if (in.status() != QDataStream::Ok || bFull > 1 || nCount > c_nMaxCommands ||
        qsizetype(nCount) * 4 != state.size() - 4 - 5)
        return false;
    QSet<int> used;
    for (quint32 i = 0; i < nCount; ++i)
    {
        qint32 nId = 0;
        in >> nId;
        used.insert(nId);
    }
    if (in.status() != QDataStream::Ok)
        return false;
    // Members are assigned only after the whole record was read, so a refusal leaves the current
    // state intact.
    m_bAlwaysShowFullMenus = bFull != 0;
    m_usedCommands = used;
    return true;
}

bool CCommandBars::LoadCommandBars()
{
    const QVariant value = OpenAppProfile()->value(QLatin1String(c_szKey));
    // Nothing stored yet is no damage, so this returns without a log line.
    if (!value.isValid())
        return false;
    if (LoadState(value.toByteArray()))
        return true;
    LogMessage("The saved command bars are damaged; the menus start as built\n");
    return false;
}

bool CCommandBars::SaveCommandBars() const
{
    const QByteArray state = SaveState();
    QString strError;
    if (!EditIniFile(GetAppProfileFileName(), [&](QSettings& s) { s.setValue(QLatin1String(c_szKey), state); }, &strError))
    {
        LogMessage("Cannot save the command bars: %s\n", qUtf8Printable(strError));
        return false;
    }
    return true;
}
