#pragma once
// The workspace's map model, made in a file of its own: the map model's headers and the
// tracking database's headers both define a map rectangle type and cannot meet in one file.

#include <memory>

class CMapDb;
class CVectorMap;

struct CVectorMapDeleter
{
    void operator()(CVectorMap* p) const;
};
using VectorMapPtr = std::unique_ptr<CVectorMap, CVectorMapDeleter>;

// The map model with the map content's objects and its run-time labels, its resource section
// read from db; a damaged section raises CMapDbException.
VectorMapPtr LoadVectorMap(CMapDb& db);
