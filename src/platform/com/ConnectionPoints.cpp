// Connection-point container, single-sink points and their enumerators.
#include "platform/com/ConnectionPoints.h"

#include <atomic>
#include <new>

#include "platform/com/ComPtr.h"

namespace com {

class ConnectionPoints::Point final : public IConnectionPoint {
public:
    Point(ConnectionPoints& owner, const IID& iid, SinkChanged onChange)
        : owner_(owner), iid_(iid), onChange_(std::move(onChange)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IConnectionPoint*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return owner_.AddRef(); }
    ULONG Release() override { return owner_.Release(); }

    HRESULT GetConnectionInterface(IID* pIID) override {
        if (!pIID) return E_POINTER;
        *pIID = iid_;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** pp) override {
        if (!pp) return E_POINTER;
        owner_.AddRef();
        *pp = &owner_;
        return S_OK;
    }
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
        if (!pdwCookie) return E_POINTER;
        *pdwCookie = 0;
        if (!pUnkSink) return E_POINTER;
        if (sink_) return CONNECT_E_ADVISELIMIT;
        ComPtr<IUnknown> s;
        if (FAILED(pUnkSink->QueryInterface(iid_, s.outVoid())) || !s) {
            if (FAILED(pUnkSink->QueryInterface(IID_IDispatch, s.outVoid())) || !s)
                return CONNECT_E_CANNOTCONNECT;
        }
        sink_ = std::move(s);
        cookie_ = ++lastCookie_;
        *pdwCookie = cookie_;
        if (onChange_) onChange_(sink_.get());
        return S_OK;
    }
    HRESULT Unadvise(DWORD dwCookie) override {
        if (!sink_ || dwCookie == 0 || dwCookie != cookie_) return CONNECT_E_NOCONNECTION;
        ComPtr<IUnknown> old = std::move(sink_);
        cookie_ = 0;
        if (onChange_) onChange_(nullptr);
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections** pp) override;

    const IID& iid() const { return iid_; }
    IUnknown* sink() const { return sink_.get(); }
    DWORD cookie() const { return cookie_; }

private:
    ConnectionPoints& owner_;
    IID iid_;
    SinkChanged onChange_;
    ComPtr<IUnknown> sink_;
    DWORD cookie_ = 0;
    DWORD lastCookie_ = 0;
};

namespace {

// How an enumerator holds a reference to an item it lists.
void Hold(const CONNECTDATA& c) {
    if (c.pUnk) c.pUnk->AddRef();
}
void Drop(const CONNECTDATA& c) {
    if (c.pUnk) c.pUnk->Release();
}
void Hold(IConnectionPoint* p) { p->AddRef(); }
void Drop(IConnectionPoint* p) { p->Release(); }

// The enumerators of connections and of connection points. They hold their own references to
// what they list, so they may outlive a disconnect; an item handed out by Next carries a
// reference for the caller.
template <class Interface, class Item, const IID* Iid>
class Enumerator final : public Interface {
public:
    explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {
        for (const Item& i : items_) Hold(i);
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != *Iid) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT Next(ULONG n, Item* out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        ULONG k = 0;
        for (; k < n && pos_ < items_.size(); ++k, ++pos_) {
            out[k] = items_[pos_];
            Hold(out[k]);
        }
        if (fetched) *fetched = k;
        return k == n ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG n) override {
        pos_ = pos_ + n > items_.size() ? items_.size() : pos_ + n;
        return pos_ < items_.size() || n == 0 ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(Interface** pp) override {
        if (!pp) return E_POINTER;
        auto* c = new (std::nothrow) Enumerator(items_);
        if (!c) return E_OUTOFMEMORY;
        c->pos_ = pos_;
        *pp = c;
        return S_OK;
    }

private:
    ~Enumerator() {
        for (const Item& i : items_) Drop(i);
    }
    std::vector<Item> items_;
    size_t pos_ = 0;
    std::atomic<ULONG> refs_{1};
};

using ConnectionEnum = Enumerator<IEnumConnections, CONNECTDATA, &IID_IEnumConnections>;
using PointEnum = Enumerator<IEnumConnectionPoints, IConnectionPoint*, &IID_IEnumConnectionPoints>;

}  // namespace

HRESULT ConnectionPoints::Point::EnumConnections(IEnumConnections** pp) {
    if (!pp) return E_POINTER;
    std::vector<CONNECTDATA> items;
    if (sink_) items.push_back(CONNECTDATA{sink_.get(), cookie_});
    *pp = new (std::nothrow) ConnectionEnum(std::move(items));
    return *pp ? S_OK : E_OUTOFMEMORY;
}

ConnectionPoints::ConnectionPoints(IUnknown* outer) : outer_(outer) {}
ConnectionPoints::~ConnectionPoints() = default;

void ConnectionPoints::AddSinglePoint(const IID& iid, SinkChanged onChange) {
    points_.push_back(std::make_unique<Point>(*this, iid, std::move(onChange)));
}

IUnknown* ConnectionPoints::Sink(const IID& iid) const {
    for (const auto& p : points_)
        if (p->iid() == iid) return p->sink();
    return nullptr;
}

HRESULT ConnectionPoints::QueryInterface(REFIID riid, void** ppv) {
    return outer_->QueryInterface(riid, ppv);
}
ULONG ConnectionPoints::AddRef() { return outer_->AddRef(); }
ULONG ConnectionPoints::Release() { return outer_->Release(); }

HRESULT ConnectionPoints::EnumConnectionPoints(IEnumConnectionPoints** pp) {
    if (!pp) return E_POINTER;
    std::vector<IConnectionPoint*> items;
    for (const auto& p : points_) items.push_back(p.get());
    *pp = new (std::nothrow) PointEnum(std::move(items));
    return *pp ? S_OK : E_OUTOFMEMORY;
}

HRESULT ConnectionPoints::FindConnectionPoint(REFIID riid, IConnectionPoint** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    for (const auto& p : points_)
        if (p->iid() == riid) {
            p->AddRef();
            *pp = p.get();
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace com
