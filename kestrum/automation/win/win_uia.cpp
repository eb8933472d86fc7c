// UI Automation elements: properties, raw-view relations and actions.
#ifdef _WIN32

#include "win_uia.hpp"

#include <oleauto.h>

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

[[noreturn]] void fail(HRESULT hr, const char* what) {
    if (hr == kElementNotAvailable || hr == kDisconnected || hr == kInvalidWindow)
        throw ControlNotFound(std::string(what) + ": the control does not exist any more");
    throw PlatformError(std::string(what) + ": " + error_text(static_cast<std::uint32_t>(hr)));
}

void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) fail(hr, what);
}

// Takes ownership of a BSTR and returns it as UTF-8.
std::string take_text(BSTR text) {
    if (!text) return {};
    std::string result = narrow(std::wstring_view(text, ::SysStringLen(text)));
    ::SysFreeString(text);
    return result;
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

class WinElement : public Element {
  public:
    WinElement(std::shared_ptr<WinUiAutomation::Shared> shared,
               ComPtr<IUIAutomationElement> element)
        : shared_(std::move(shared)), element_(std::move(element)) {}

    std::string name() override {
        BSTR text = nullptr;
        check(element_->get_CurrentName(&text), "cannot read the name");
        return take_text(text);
    }

    std::string class_name() override {
        BSTR text = nullptr;
        check(element_->get_CurrentClassName(&text), "cannot read the class name");
        return take_text(text);
    }

    ControlType control_type() override {
        CONTROLTYPEID id = 0;
        check(element_->get_CurrentControlType(&id), "cannot read the control type");
        return control_type_of(id);
    }

    std::string full_description() override {
        VARIANT value;
        ::VariantInit(&value);
        check(element_->GetCurrentPropertyValue(kFullDescriptionPropertyId, &value),
              "cannot read the full description");
        std::string text;
        if (value.vt == VT_BSTR && value.bstrVal)
            text = narrow(std::wstring_view(value.bstrVal, ::SysStringLen(value.bstrVal)));
        ::VariantClear(&value);
        return text;
    }

    bool is_alive() override {
        int process = 0;
        return SUCCEEDED(element_->get_CurrentProcessId(&process));
    }

    // Nothing when UI Automation cannot tell or the control has no area
    // (off-screen controls report an empty rectangle).
    std::optional<ScreenRect> bounding_rectangle() override {
        RECT rect{};
        if (FAILED(element_->get_CurrentBoundingRectangle(&rect))) return std::nullopt;
        if (rect.right <= rect.left || rect.bottom <= rect.top) return std::nullopt;
        return ScreenRect{static_cast<int>(rect.left), static_cast<int>(rect.top),
                          static_cast<int>(rect.right), static_cast<int>(rect.bottom)};
    }

    std::optional<std::uint32_t> process_id() override {
        int process = 0;
        if (FAILED(element_->get_CurrentProcessId(&process))) return std::nullopt;
        return static_cast<std::uint32_t>(process);
    }

    ElementPtr parent() override {
        ComPtr<IUIAutomationElement> found;
        check(shared_->walker->GetParentElement(element_.get(), found.put()),
              "cannot read the parent");
        return wrap(std::move(found));
    }

    ElementPtr next_sibling() override {
        ComPtr<IUIAutomationElement> found;
        check(shared_->walker->GetNextSiblingElement(element_.get(), found.put()),
              "cannot read the next sibling");
        return wrap(std::move(found));
    }

    std::vector<ElementPtr> children() override {
        std::vector<ElementPtr> result;
        ComPtr<IUIAutomationElement> child;
        check(shared_->walker->GetFirstChildElement(element_.get(), child.put()),
              "cannot read the children");
        while (child) {
            ComPtr<IUIAutomationElement> next;
            // A child that vanishes ends the list where it was.
            HRESULT hr = shared_->walker->GetNextSiblingElement(child.get(), next.put());
            result.push_back(std::make_shared<WinElement>(shared_, std::move(child)));
            if (FAILED(hr)) break;
            child = std::move(next);
        }
        return result;
    }

    void click(PointerMotion motion) override {
        make_process_dpi_aware();
        RECT bounds{};
        check(element_->get_CurrentBoundingRectangle(&bounds), "cannot read the control's place");
        if (bounds.right <= bounds.left || bounds.bottom <= bounds.top)
            throw PlatformError("cannot click the control: it has no area on the screen");
        click_at(centre_of(bounds), motion, *shared_->clock);
    }

    void activate() override { activate_window(window(), *shared_->clock); }

    void set_topmost(bool topmost) override { set_window_topmost(window(), topmost); }

    void send_escape() override {
        HWND handle = window();
        element_->SetFocus();  // best effort: the window gets the key either way
        send_escape_key(handle, *shared_->clock);
    }

  private:
    ElementPtr wrap(ComPtr<IUIAutomationElement> element) {
        if (!element) return nullptr;
        return std::make_shared<WinElement>(shared_, std::move(element));
    }

    // The native window of this control, or of the nearest ancestor that has one.
    HWND window() {
        ComPtr<IUIAutomationElement> current = element_;
        for (int guard = 0; current && guard < 64; ++guard) {
            UIA_HWND handle = nullptr;
            check(current->get_CurrentNativeWindowHandle(&handle), "cannot read the window");
            if (handle) return static_cast<HWND>(handle);
            ComPtr<IUIAutomationElement> up;
            check(shared_->walker->GetParentElement(current.get(), up.put()),
                  "cannot read the parent");
            current = std::move(up);
        }
        throw PlatformError("the control belongs to no window");
    }

    std::shared_ptr<WinUiAutomation::Shared> shared_;
    ComPtr<IUIAutomationElement> element_;
};

}  // namespace

WinUiAutomation::WinUiAutomation(ComPtr<IUIAutomation> automation,
                                 ComPtr<IUIAutomationTreeWalker> walker, Clock& clock)
    : shared_(std::make_shared<Shared>(Shared{std::move(automation), std::move(walker), &clock})) {}

ElementPtr WinUiAutomation::desktop() {
    ComPtr<IUIAutomationElement> root;
    check(shared_->automation->GetRootElement(root.put()), "cannot reach the desktop");
    return std::make_shared<WinElement>(shared_, std::move(root));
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
    ComPtr<IUIAutomationTreeWalker> walker;
    if (FAILED(automation->get_RawViewWalker(walker.put())) || !walker) return nullptr;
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
