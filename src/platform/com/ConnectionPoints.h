// The connection-point container of an object with outgoing interfaces, and its single-sink
// connection points.
//
// The container and its points are parts of the object that owns them: their AddRef and
// Release go to the owner (`outer`), so none of them outlives it and a host that holds a point
// keeps the object alive. A single-sink point accepts one connection at a time: a second
// Advise answers CONNECT_E_ADVISELIMIT. The sink must answer the point's interface or, for a
// dispinterface, IDispatch; the sink reference kept is of that interface. `onChange` hears of
// every connect (the sink) and disconnect (nullptr); it is not called when the object dies with
// a sink still connected (the sink is then simply released).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/com/com.h"

namespace com {

class ConnectionPoints final : public IConnectionPointContainer {
public:
    using SinkChanged = std::function<void(IUnknown* sink)>;

    explicit ConnectionPoints(IUnknown* outer);
    ~ConnectionPoints();
    ConnectionPoints(const ConnectionPoints&) = delete;
    ConnectionPoints& operator=(const ConnectionPoints&) = delete;

    // Adds a single-sink point for the outgoing interface `iid`.
    void AddSinglePoint(const IID& iid, SinkChanged onChange);
    size_t PointCount() const { return points_.size(); }
    // The connected sink of the point for `iid` (not AddRef'd), or nullptr.
    IUnknown* Sink(const IID& iid) const;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    class Point;

private:
    IUnknown* outer_;
    std::vector<std::unique_ptr<Point>> points_;
};

}  // namespace com
