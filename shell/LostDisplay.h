#pragma once
// The X server going away ends the program from inside the window system's event processing:
// it writes "The X11 connection broke ..." as a warning and ends the process at once, so no
// event loop returns and no exit path runs. While an object of this class lives, that warning
// first has the application save what it holds (COrvoApp::SaveOnLostDisplay). The warning is
// the only sign the library gives before it ends the process.

#include <QString>
#include <QtGlobal>

class COrvoApp;

class CLostDisplaySave
{
public:
    // The application must outlive the object.
    explicit CLostDisplaySave(COrvoApp& app);
    ~CLostDisplaySave();
    CLostDisplaySave(const CLostDisplaySave&) = delete;
    CLostDisplaySave& operator=(const CLostDisplaySave&) = delete;

    // Whether a message is the window system's word that the display went away.
    static bool IsLostDisplayMessage(QtMsgType type, const QString& strMessage);

private:
    QtMessageHandler m_prev;
};
