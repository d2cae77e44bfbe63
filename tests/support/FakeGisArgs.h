#pragma once
// More arguments of run_fake_gis.py for the fakes this thread starts while the object lives (a
// simulation, as scripts/demo starts it); such a fake is always a child process of its own,
// never one from the spawner.
//
//     CScopedFakeGisArgs args({"--demo-workspace", dir});
//     FakeGisProcess fake(options);
//     fake.Start();

#include <QStringList>

class CScopedFakeGisArgs
{
public:
    explicit CScopedFakeGisArgs(const QStringList& args);
    ~CScopedFakeGisArgs();
    CScopedFakeGisArgs(const CScopedFakeGisArgs&) = delete;
    CScopedFakeGisArgs& operator=(const CScopedFakeGisArgs&) = delete;

    // What a fake started now passes on (empty: none).
    static QStringList Current();

private:
    QStringList m_previous;
};
