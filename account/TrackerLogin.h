#pragma once
// The two tracker operations that travel as binary GIS packets through "GisPipe3": the check
// of a tracker's or phone's id and password, and the change of that password. Every failure
// is shown in a message box; there is no silent form.

#include <QString>
#include <cstdint>

class IAccountDb;

// TRUE when the service knows the id with that password. bVehicle: a vehicle's tracker
// (device kind 3), else a phone (4).
bool CheckTrackerLogin(QString& error, uint32_t nId, const QString& password, IAccountDb* pDb, bool bVehicle);

// TRUE when the service changed the password. The new password is cut to 31 Windows-1251
// bytes. bVehicle: device kind 1, else 2.
bool ChangePassword(QString& error, uint32_t nId, const QString& oldPassword, const QString& newPassword,
                    IAccountDb* pDb, bool bVehicle);
