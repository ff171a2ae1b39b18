/*
 * Keeps a process-wide, mutex-guarded map from interface pointer to live object and gives each
 * object a creation number as it registers. Objects enter through Register and leave through
 * Unregister, while the count, report and naming functions read the same map under the same lock.
 */
#include "platform/d3d11/d3d11_host.h"
#include "platform/d3d11/d3d11_impl.h"
#include "platform/d3d11/d3d11_registry.h"

#include <map>
#include <mutex>

namespace d3d11impl {
namespace {

struct Registry {
    std::mutex Lock;
    std::map<const void*, Tracked*> Live;
    uint64_t Next = 1;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry; // objects may die during static destruction
    return *registry;
}

} // namespace

void Tracked::Register(const void* self) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.Lock);
    number_ = r.Next++;
    r.Live[self] = this;
}

void Tracked::Unregister(const void* self) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.Lock);
    auto it = r.Live.find(self);
    // An object destroyed before it was published has no entry, and an entry made by another
    // object under this address is left in place.
    if (it != r.Live.end() && it->second == this) r.Live.erase(it);
}

unsigned LiveCount() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.Lock);
    return (unsigned)r.Live.size();
}

std::string LiveReport() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.Lock);
    std::string report;
    for (const auto& [pointer, object] : r.Live) {
        // Describe runs with the registry lock held, so an implementation must not call back into
        // the registry: the mutex is not recursive and would deadlock.
        report += object->Describe();
        report += " #" + std::to_string(object->CreationNumber());
        report += '\n';
    }
    return report;
}

std::string PointerName(const void* object) {
    if (!object) return "null";
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.Lock);
    auto it = r.Live.find(object);
    if (it == r.Live.end()) return "#?";
    return "#" + std::to_string(it->second->CreationNumber());
}

} // namespace d3d11impl
