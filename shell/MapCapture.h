#pragma once
// Pictures of the map view for tests that run the whole program: with ORVO_MAP_CAPTURE_DIR set,
// every finished full frame (also one whose vehicles were drawn again) is written to that folder
// as "map-0001.ppm", "map-0002.ppm", ... (binary PPM: any script reads it without a library),
// each whole before it appears under its name.

#include <QImage>
#include <QString>
#include <functional>

inline constexpr const char* c_szMapCaptureEnv = "ORVO_MAP_CAPTURE_DIR";

// The folder named by the environment, or an empty text.
QString GetMapCaptureDir();

// A frame writer into strDir; it logs "Map view captured: <file>" for each picture.
std::function<void(const QImage&)> MakeMapCaptureWriter(const QString& strDir);
