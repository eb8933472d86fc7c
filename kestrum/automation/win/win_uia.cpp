// UI Automation elements: properties, raw-view relations and actions.
#ifdef _WIN32

#include "win_uia.hpp"

#include <oleauto.h>

#include <algorithm>

#include "win_input.hpp"
#include "win_platform.hpp"
#include "win_text.hpp"

namespace kestrum::automation::win {

namespace {

// HRESULTs that mean the control is not there any more.
constexpr HRESULT kElementNotAvailable =
    static_cast<HRESULT>(0x80040201L);                                // UIA_E_ELEMENTNOTAVAILABLE
constexpr HRESULT kDisconnected = static_cast<HRESULT>(0x80010108L);  // RPC_E_DISCONNECTED
constexpr HRESULT kInvalidWindow =
    static_cast<HRESULT>(0x80070578L);  // ERROR_INVALID_WINDOW_HANDLE

// `what` is the reader's side ("cannot read the class name"), `call` the
// UI Automation call that failed; the message names both and the HRESULT.
[[noreturn]] void fail(HRESULT hr, const char* what, const char* call) {
    if (hr == kElementNotAvailable || hr == kDisconnected || hr == kInvalidWindow)
        throw ControlNotFound(std::string(what) + ": the control does not exist any more");
    throw PlatformError(std::string(what) + ": " + call +
                        " failed: " + error_text(static_cast<std::uint32_t>(hr)));
}

void check(HRESULT hr, const char* what, const char* call) {
    if (FAILED(hr)) fail(hr, what, call);
}

// A VARIANT cleared when it goes out of scope.
struct Variant {
    VARIANT value;
    Variant() { ::VariantInit(&value); }
    ~Variant() { ::VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
};

// The top-level windows the desktop shows, front to back: visible windows
// without a parent, owned windows (dialogs, pop-up lists) included.
std::vector<HWND> top_level_windows() {
    std::vector<HWND> found;
    ::EnumWindows(
        [](HWND window, LPARAM list) -> BOOL {
            if (::IsWindowVisible(window))
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The visible child windows of `window`, in order.
std::vector<HWND> child_windows(HWND window) {
    std::vector<HWND> found;
    for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (::IsWindowVisible(child)) found.push_back(child);
    return found;
}

// The element's own native window (UIA_NativeWindowHandlePropertyId), or
// nothing.
HWND native_window_of(IUIAutomationElement* element) {
    Variant value;
    check(element->GetCurrentPropertyValueEx(UIA_NativeWindowHandlePropertyId, FALSE, &value.value),
          "cannot read the window",
          "IUIAutomationElement::GetCurrentPropertyValueEx(NativeWindowHandle)");
    if (value.value.vt == VT_I4)
        return reinterpret_cast<HWND>(static_cast<INT_PTR>(value.value.lVal));
    if (value.value.vt == VT_I8)
        return reinterpret_cast<HWND>(static_cast<INT_PTR>(value.value.llVal));
    return nullptr;
}

}  // namespace

ControlType control_type_of(CONTROLTYPEID id) {
    switch (id) {
        case UIA_WindowControlTypeId:
            return ControlType::window;
        case UIA_PaneControlTypeId:
            return ControlType::pane;
        case UIA_GroupControlTypeId:
            return ControlType::group;
        case UIA_TextControlTypeId:
            return ControlType::text;
        case UIA_ButtonControlTypeId:
            return ControlType::button;
        case UIA_EditControlTypeId:
            return ControlType::edit;
        case UIA_ListControlTypeId:
            return ControlType::list;
        case UIA_ListItemControlTypeId:
            return ControlType::list_item;
        default:
            return ControlType::other;
    }
}

struct WinUiAutomation::Shared {
    ComPtr<IUIAutomation> automation;
    ComPtr<IUIAutomationTreeWalker> walker;
    Clock* clock;
};

namespace {

// Where an element came from, which decides how its relations are read. UI
// Automation's own tree serves most. Where it lists nothing (Wine lists no
// top-level window under the desktop, and no child window of a plain Win32
// window), the windows themselves are listed and each taken with
// ElementFromHandle; such an element's siblings come from the same listing.
enum class Origin { tree, desktop, top_level_window, child_window };

class WinElement : public Element {
  public:
    WinElement(std::shared_ptr<WinUiAutomation::Shared> shared,
               ComPtr<IUIAutomationElement> element, Origin origin = Origin::tree,
               HWND handle = nullptr)
        : shared_(std::move(shared)),
          element_(std::move(element)),
          origin_(origin),
          handle_(handle) {}

    std::string name() override {
        if (listed_window_gone()) fail(kInvalidWindow, "cannot read the name", "IsWindow");
        BSTR text = nullptr;
        check(element_->get_CurrentName(&text), "cannot read the name",
              "IUIAutomationElement::get_CurrentName");
        std::string name = take_text(text);
        if (name.empty()) expect_alive("cannot read the name");
        return name;
    }

    std::string class_name() override {
        return text_property(UIA_ClassNamePropertyId, "cannot read the class name",
                             "IUIAutomationElement::GetCurrentPropertyValueEx(ClassName)");
    }

    ControlType control_type() override {
        if (listed_window_gone()) fail(kInvalidWindow, "cannot read the control type", "IsWindow");
        CONTROLTYPEID id = 0;
        check(element_->get_CurrentControlType(&id), "cannot read the control type",
              "IUIAutomationElement::get_CurrentControlType");
        const ControlType type = control_type_of(id);
        if (type == ControlType::other) expect_alive("cannot read the control type");
        return type;
    }

    std::string full_description() override {
        return text_property(kFullDescriptionPropertyId, "cannot read the full description",
                             "IUIAutomationElement::GetCurrentPropertyValueEx(FullDescription)");
    }

    // A control that has gone fails every read on Windows; under Wine its
    // reads succeed with empty values, and its process id is none.
    bool is_alive() override {
        if (origin_ == Origin::desktop) return true;
        return process_id().has_value();
    }

    // Nothing when UI Automation cannot tell or the control has no area
    // (off-screen controls report an empty rectangle).
    std::optional<ScreenRect> bounding_rectangle() override {
        if (listed_window_gone()) return std::nullopt;
        RECT rect{};
        if (FAILED(element_->get_CurrentBoundingRectangle(&rect))) return std::nullopt;
        if (rect.right <= rect.left || rect.bottom <= rect.top) return std::nullopt;
        return ScreenRect{static_cast<int>(rect.left), static_cast<int>(rect.top),
                          static_cast<int>(rect.right), static_cast<int>(rect.bottom)};
    }

    std::optional<std::uint32_t> process_id() override {
        if (listed_window_gone()) return std::nullopt;
        Variant value;
        if (FAILED(
                element_->GetCurrentPropertyValueEx(UIA_ProcessIdPropertyId, FALSE, &value.value)))
            return std::nullopt;
        if (value.value.vt != VT_I4 || value.value.lVal <= 0) return std::nullopt;
        return static_cast<std::uint32_t>(value.value.lVal);
    }

    ElementPtr parent() override {
        if (origin_ == Origin::desktop) return nullptr;
        if (origin_ == Origin::top_level_window) return desktop_of(shared_);
        if (origin_ == Origin::child_window) {
            if (listed_window_gone()) fail(kInvalidWindow, "cannot read the parent", "IsWindow");
            HWND up = ::GetAncestor(handle_, GA_PARENT);
            if (!up || up == ::GetDesktopWindow()) return desktop_of(shared_);
            return from_handle(up, Origin::tree, "cannot read the parent");
        }
        ComPtr<IUIAutomationElement> found;
        check(shared_->walker->GetParentElement(element_.get(), found.put()),
              "cannot read the parent", "IUIAutomationTreeWalker::GetParentElement");
        return wrap(std::move(found));
    }

    ElementPtr next_sibling() override {
        if (origin_ == Origin::desktop) return nullptr;
        if (origin_ == Origin::top_level_window || origin_ == Origin::child_window) {
            if (listed_window_gone())
                fail(kInvalidWindow, "cannot read the next sibling", "IsWindow");
            const std::vector<HWND> listing = origin_ == Origin::top_level_window
                                                  ? top_level_windows()
                                                  : child_windows(::GetParent(handle_));
            auto at = std::find(listing.begin(), listing.end(), handle_);
            if (at == listing.end() || ++at == listing.end()) return nullptr;
            return from_handle(*at, origin_, "cannot read the next sibling");
        }
        ComPtr<IUIAutomationElement> found;
        check(shared_->walker->GetNextSiblingElement(element_.get(), found.put()),
              "cannot read the next sibling", "IUIAutomationTreeWalker::GetNextSiblingElement");
        return wrap(std::move(found));
    }

    std::vector<ElementPtr> children() override {
        if (listed_window_gone()) fail(kInvalidWindow, "cannot read the children", "IsWindow");
        std::vector<ElementPtr> result;
        ComPtr<IUIAutomationElement> child;
        check(shared_->walker->GetFirstChildElement(element_.get(), child.put()),
              "cannot read the children", "IUIAutomationTreeWalker::GetFirstChildElement");
        while (child) {
            ComPtr<IUIAutomationElement> next;
            // A child that vanishes ends the list where it was.
            HRESULT hr = shared_->walker->GetNextSiblingElement(child.get(), next.put());
            result.push_back(std::make_shared<WinElement>(shared_, std::move(child)));
            if (FAILED(hr)) break;
            child = std::move(next);
        }
        if (!result.empty()) return result;
        // The tree lists nothing: the windows themselves, if there are any.
        if (origin_ == Origin::desktop)
            return listed(top_level_windows(), Origin::top_level_window);
        if (HWND own = native_handle(); own)
            return listed(child_windows(own), Origin::child_window);
        return result;
    }

    void click(PointerMotion motion) override {
        make_process_dpi_aware();
        if (listed_window_gone()) fail(kInvalidWindow, "cannot click the control", "IsWindow");
        RECT bounds{};
        check(element_->get_CurrentBoundingRectangle(&bounds), "cannot read the control's place",
              "IUIAutomationElement::get_CurrentBoundingRectangle");
        if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) {
            expect_alive("cannot click the control");
            throw PlatformError("cannot click the control: it has no area on the screen");
        }
        click_at(centre_of(bounds), motion, *shared_->clock);
    }

    void activate() override { activate_window(window(), *shared_->clock); }

    void set_topmost(bool topmost) override { set_window_topmost(window(), topmost); }

    void send_escape() override {
        HWND handle = window();
        element_->SetFocus();  // best effort: the window gets the key either way
        send_escape_key(handle, *shared_->clock);
    }

    static ElementPtr desktop_of(const std::shared_ptr<WinUiAutomation::Shared>& shared) {
        ComPtr<IUIAutomationElement> root;
        check(shared->automation->GetRootElement(root.put()), "cannot reach the desktop",
              "IUIAutomation::GetRootElement");
        return std::make_shared<WinElement>(shared, std::move(root), Origin::desktop);
    }

  private:
    // Takes ownership of a BSTR and returns it as UTF-8.
    static std::string take_text(BSTR text) {
        if (!text) return {};
        std::string result = narrow(std::wstring_view(text, ::SysStringLen(text)));
        ::SysFreeString(text);
        return result;
    }

    // A text property; empty when the control has no value for it (UI
    // Automation then hands back the property's default or its
    // "not supported" object).
    std::string text_property(PROPERTYID id, const char* what, const char* call) {
        if (listed_window_gone()) fail(kInvalidWindow, what, "IsWindow");
        Variant value;
        check(element_->GetCurrentPropertyValueEx(id, FALSE, &value.value), what, call);
        std::string text;
        if (value.value.vt == VT_BSTR && value.value.bstrVal)
            text =
                narrow(std::wstring_view(value.value.bstrVal, ::SysStringLen(value.value.bstrVal)));
        if (text.empty()) expect_alive(what);
        return text;
    }

    // An empty read is either the control's own or the sign that it has gone.
    void expect_alive(const char* what) {
        if (!is_alive())
            throw ControlNotFound(std::string(what) + ": the control does not exist any more");
    }

    // The control's own native window; nothing for a control drawn inside
    // another's (as every widget of a Qt window but the window itself).
    HWND native_handle() { return handle_ ? handle_ : native_window_of(element_.get()); }

    // An element made from a window that has been destroyed since.
    bool listed_window_gone() const { return handle_ && !::IsWindow(handle_); }

    ElementPtr from_handle(HWND window, Origin origin, const char* what) {
        ComPtr<IUIAutomationElement> found;
        check(shared_->automation->ElementFromHandle(window, found.put()), what,
              "IUIAutomation::ElementFromHandle");
        if (!found) return nullptr;
        return std::make_shared<WinElement>(shared_, std::move(found), origin, window);
    }

    std::vector<ElementPtr> listed(const std::vector<HWND>& windows, Origin origin) {
        std::vector<ElementPtr> result;
        for (HWND window : windows) {
            ComPtr<IUIAutomationElement> found;
            // A window that closed meanwhile is left out.
            if (FAILED(shared_->automation->ElementFromHandle(window, found.put())) || !found)
                continue;
            result.push_back(
                std::make_shared<WinElement>(shared_, std::move(found), origin, window));
        }
        return result;
    }

    ElementPtr wrap(ComPtr<IUIAutomationElement> element) {
        if (!element) return nullptr;
        return std::make_shared<WinElement>(shared_, std::move(element));
    }

    // The native window of this control, or of the nearest ancestor that has one.
    HWND window() {
        if (handle_) {
            if (!::IsWindow(handle_)) throw ControlNotFound("the window does not exist");
            return handle_;
        }
        ComPtr<IUIAutomationElement> current = element_;
        for (int guard = 0; current && guard < 64; ++guard) {
            if (HWND handle = native_window_of(current.get())) return handle;
            ComPtr<IUIAutomationElement> up;
            check(shared_->walker->GetParentElement(current.get(), up.put()),
                  "cannot read the parent", "IUIAutomationTreeWalker::GetParentElement");
            current = std::move(up);
        }
        throw PlatformError("the control belongs to no window");
    }

    std::shared_ptr<WinUiAutomation::Shared> shared_;
    ComPtr<IUIAutomationElement> element_;
    Origin origin_;
    HWND handle_;  // the window an element was made from by its handle
};

}  // namespace

WinUiAutomation::WinUiAutomation(ComPtr<IUIAutomation> automation,
                                 ComPtr<IUIAutomationTreeWalker> walker, Clock& clock)
    : shared_(std::make_shared<Shared>(Shared{std::move(automation), std::move(walker), &clock})) {}

ElementPtr WinUiAutomation::desktop() {
    return WinElement::desktop_of(shared_);
}

Clock& WinUiAutomation::clock() {
    return *shared_->clock;
}

std::shared_ptr<WinUiAutomation> create_ui_automation(Clock& clock) {
    make_process_dpi_aware();
    ComPtr<IUIAutomation> automation;
    if (FAILED(::CoCreateInstance(__uuidof(CUIAutomation), nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IUIAutomation),
                                  reinterpret_cast<void**>(automation.put()))) ||
        !automation)
        return nullptr;
    // The raw view: every element, walked by a walker over the condition
    // that always holds (the system's ready-made raw-view walker is not
    // carried out everywhere).
    const char* what = "cannot set up UI Automation's tree walker";
    ComPtr<IUIAutomationCondition> always;
    check(automation->CreateTrueCondition(always.put()), what,
          "IUIAutomation::CreateTrueCondition");
    ComPtr<IUIAutomationTreeWalker> walker;
    check(automation->CreateTreeWalker(always.get(), walker.put()), what,
          "IUIAutomation::CreateTreeWalker");
    if (!walker)
        throw PlatformError(std::string(what) + ": IUIAutomation::CreateTreeWalker gave none");
    return std::make_shared<WinUiAutomation>(std::move(automation), std::move(walker), clock);
}

bool in_multithreaded_apartment() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(::CoGetApartmentType(&type, &qualifier))) return false;  // COM not set up
    return type == APTTYPE_MTA;
}

ElementPtr MtaUiAutomation::desktop() {
    if (!in_multithreaded_apartment())
        throw PlatformError(
            "UI Automation is used only from a thread of the multi-threaded apartment: set up "
            "COM on this thread (ComScope) before driving the editor, and not on the window's "
            "thread");
    std::lock_guard lock(mutex_);
    if (!backend_) {
        backend_ = create_ui_automation(*clock_);
        if (!backend_) throw PlatformError("UI Automation is not available on this system");
    }
    return backend_->desktop();
}

}  // namespace kestrum::automation::win

namespace kestrum::automation {

std::shared_ptr<UiAutomation> native_ui_automation() {
    // Nothing is created here: the caller may be the window's thread.
    if (!native_platform()->has_ui_automation()) return nullptr;
    return std::make_shared<win::MtaUiAutomation>();
}

}  // namespace kestrum::automation

#endif  // _WIN32
