#pragma once
// Base of the variable records that the GIS service exchanges inside archives.

class CQelArchive;

class CBlobFrame
{
public:
    virtual ~CBlobFrame() = default;
    virtual void Serialize(CQelArchive& ar) = 0;
};
