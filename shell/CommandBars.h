#pragma once
// The menus' hidden commands, kept per menu: a hidden command
// shows in its menu only once the menu is expanded (a click on the expander item at the menu's
// foot, or resting on it for a moment), unless the menus always show in full or the user has
// chosen that command before; chosen commands are remembered in the profile's "CommandBars".
// A menu item names its command in the action's property "commandId".

#include <QByteArray>
#include <QObject>
#include <QSet>

class QAction;
class QMenu;

class CCommandBars : public QObject
{
    Q_OBJECT
public:
    static constexpr int c_nExpandDelayMs = 400;

    explicit CCommandBars(QObject* pParent = nullptr);

    void AddHiddenCommand(int nId);
    bool IsHiddenCommand(int nId) const { return m_hidden.contains(nId); }
    // Hides the menu's hidden commands whenever it opens and gives it the expander.
    void AttachMenu(QMenu* pMenu);
    // Shows every command of the open menu.
    void ExpandMenu(QMenu* pMenu);
    QAction* GetExpander(const QMenu* pMenu) const;

    bool m_bAlwaysShowFullMenus = false;
    QSet<int> m_usedCommands;  // hidden commands the user has chosen

    // The options as bytes: the full-menus switch and the chosen commands. LoadState refuses
    // bytes it does not know and then changes nothing.
    QByteArray SaveState() const;
    bool LoadState(const QByteArray& state);
    // The profile's "CommandBars"; a failed save is logged.
    bool LoadCommandBars();
    bool SaveCommandBars() const;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void PrepareMenu(QMenu* pMenu);

    QSet<int> m_hidden;
};

// The command a menu item stands for (0: none).
int CommandOf(const QAction* pAction);
