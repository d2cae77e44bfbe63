#pragma once
// The tree panel's commands on alarms and alarm sets: adding a zone, temperature or
// alarm-button alarm with a wizard, an alarm's properties, deleting an alarm and deleting an
// empty set. Every change is sent to the service as the whole alarm database. Each runs in the
// command frame (TreeCommandFrame.h).

class CGpsAbstractAlarm;
class CTreeCommandFrame;

class CAlarmCommands
{
public:
    // The frame (and its panel) must outlive the commands.
    explicit CAlarmCommands(CTreeCommandFrame& frame) : m_frame(frame) {}

    void OnAddAreaAlarm();         // on a set
    void OnAddTemperatureAlarm();
    void OnAddButtonAlarm();
    void OnDeleteAlarmSet();
    void OnDeleteAlarm();
    void OnAlarmProperties();      // not for alarms of an unknown kind

private:
    void AddAlarm(int nKind);
    // The alarm database sent whole; false (after the call's own messages) when it failed.
    bool Upload();

    CTreeCommandFrame& m_frame;
};
