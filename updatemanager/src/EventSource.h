#pragma once

#include <set>

namespace Quorvel
{

template <typename E>
class IEventListener
{
public:
    virtual ~IEventListener() = default;
    virtual void OnEvent(const E& event) = 0;
};

// Listeners by identity; each is called once per event, synchronously on the emitting thread. A listener removes
// itself before it dies; the source neither tells nor destroys its listeners.
template <typename E>
class EventSource
{
public:
    virtual ~EventSource() = default;

    void AddListener(IEventListener<E>& listener) { mListeners.insert(&listener); }
    void RemoveListener(IEventListener<E>& listener) { mListeners.erase(&listener); }

protected:
    void Emit(const E& event) const
    {
        for (IEventListener<E>* listener : mListeners)
            listener->OnEvent(event);
    }

private:
    std::set<IEventListener<E>*> mListeners;
};

} // namespace Quorvel
