#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/ServerBrowser.h"
#include "platform/Socket.h"
#include "ui/MessageBox.h"
#include "ui/ServerList.h"

class CGameClientLink;
class CHorizontalScrollBar;
class CI3DFigure;
class CInterfaceModel;
class CInterfaceSurface;
class CTextEdit;

// "config\addrbook.ini": despite its name a chunk archive whose root chunk 1 holds the
// address book (its entries and the installation's client id).
namespace addressbook {

inline constexpr std::string_view kFileName = "config\\addrbook.ini";
// A file larger than this is no address book; it is not read.
inline constexpr uint64_t kMaxFileBytes = 1 << 20;

// The book held by the bytes of an address-book file. False, with the reason, when
// the bytes are no chunk archive; a missing root chunk gives an empty book.
[[nodiscard]] bool ReadBytes(std::span<const uint8_t> bytes, CNetAddressBook& book,
                             std::string* reason = nullptr);
// The bytes of the file holding the book.
std::vector<uint8_t> WriteBytes(const CNetAddressBook& book);
// Reads the file of the work path; false when it is missing or unreadable (the reason
// of an unreadable one is told on standard error, naming the file).
[[nodiscard]] bool Load(std::string_view workPath, CNetAddressBook& book);
// Replaces the file of the work path whole or not at all; false (told) on failure.
[[nodiscard]] bool Save(std::string_view workPath, const CNetAddressBook& book);
// A fresh client id: the game's ISAAC generator XOR the tick count, never 0.
uint32_t MakeClientId();

} // namespace addressbook

// The progress box of the master-server query: a message box with only Cancel and a
// bar that follows the answer's arrival. It ends itself with 0x40002 when the query
// ends (the answer's games handed to the client link), fails, or is cancelled.
class CConnectingScreen : public CMessageBoxScreen {
public:
    static constexpr int32_t kResultId = 0x40000;
    static constexpr int32_t kEnded = 0x40002;

    // A null query (no master server could be named) ends the box at its first update.
    CConnectingScreen(CInterface3D* owner, std::string_view title, std::string* text,
                      std::unique_ptr<CMasterServerQuery> query);
    ~CConnectingScreen() override;

    void CreateScreen() override;
    void Update() override;

    CMasterServerQuery* GetQuery() const { return m_query.get(); }
    float GetProgress() const { return m_progress; }
    CI3DFigure* GetProgressBar() const { return m_bar; }

private:
    std::unique_ptr<CMasterServerQuery> m_query;
    CI3DFigure* m_bar = nullptr; // held by the element
    float m_progress = 0;
    bool m_ended = false;
};

// Where a player with a chosen network character hosts a new game or joins one. It
// lists the servers the client link knows (local network, address book, master
// server) under the new-server row 0, keeps the address book, asks the master server
// for its list and shows why a connection failed. The character screen pushes it;
// Cancel and Esc close it with kCancelled after dropping the links.
class CMPConnectScreen : public CInterfaceScreen {
public:
    static constexpr int32_t kCancelled = 0x1000001;
    static constexpr int32_t kResultBox = 0x10000;
    static constexpr int32_t kAddressBox = 0x20000;
    static constexpr int32_t kPasswordBox = 0x30000;
    static constexpr int32_t kJoinPasswordBox = 0x50000;
    static constexpr int32_t kMaxNameLength = 10;
    static constexpr int32_t kMaxAddressLength = 127;
    static constexpr int32_t kMaxPasswordLength = 20;
    static constexpr int32_t kDefaultPlayerLimit = 6;
    static constexpr int32_t kOstrels = 4;

    enum : int32_t {
        kZoneAction = 0,
        kZoneCancel = 1,
        kZoneMaster = 2,
        kZoneAddress = 3,
        kZoneNoAnnounce = 4,
        kZonePassword = 5,
        kZoneFirstHeader = 6,
        kZoneFirstOstrel = 10,
        kZoneFirstRow = 14,
    };
    enum : int32_t {
        kFigureAction = 0,
        kFigureCancel = 1,
        kFigureSelection = 2,
        kFigureSortArrow = 3,
        kFigureNoAnnounce = 4,
        kFigurePassword = 5,
        kFigureFirstOstrel = 6,
        kFigureCount = 18,
    };

    explicit CMPConnectScreen(CInterface3D* owner);
    ~CMPConnectScreen() override;

    void Update() override;
    void CreateScreen() override;
    void DestroyScreen() override {}
    void OnChildClosed(int32_t result) override;
    const char* GetTutorialName() const override { return nullptr; }
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;

    void DoAction();
    void EditAddressBook();
    void QueryMasterServer();
    // Writes the client link's address book to "config\addrbook.ini".
    void SaveAddressBook();
    void ClampSelection();
    // Rebuilds the rows from the client link and draws them.
    void RebuildList();
    void Redraw();

    CServerList& GetList() { return m_list; }
    const CServerList& GetList() const { return m_list; }
    int32_t GetChosenOstrel() const { return m_ostrel; }
    int32_t GetPlayerLimit() const { return m_playerLimit; }
    bool IsNoAnnouncement() const { return m_noAnnouncement; }
    bool HasPassword() const { return !m_password.empty(); }
    bool IsConnectingCaptionShown() const;
    bool AreServerControlsShown() const { return m_row0Shown; }
    CTextEdit* GetNameEdit() const { return m_nameEdit; }
    CHorizontalScrollBar* GetLimitSlider() const { return m_slider; }
    const SServerListTexts& GetTexts() const { return m_texts; }
    const std::string& GetPassword() const { return m_password; }

private:
    void Close();
    void Join(const CNetAddress& address, std::string_view password, int32_t ostrel);
    void AddTypedAddress();
    // A box with the text (already on standard error), over the screen.
    void ShowFailure(std::string_view text);
    void SetCheckLook(int32_t figure, bool on);
    void SetOstrelLooks();
    void ShowServerControls(bool shown);
    void PushMaskedInput(int32_t titleText, int32_t resultId);
    void LoadAddressBook();
    CGameClientLink* Link() const;

    CServerList m_list;
    float m_timer = 0;
    int32_t m_ostrel = 0;
    int32_t m_playerLimit = kDefaultPlayerLimit;
    bool m_noAnnouncement = true;
    std::string m_password; // only in memory
    std::string m_buffer;
    SServerListTexts m_texts;
    bool m_wasConnecting = false;
    bool m_row0Shown = false;
    std::vector<CI3DFigure*> m_figures;       // held by the element
    CTextEdit* m_nameEdit = nullptr;          // a child of the screen
    CHorizontalScrollBar* m_slider = nullptr; // a child of the screen
    CInterfaceSurface* m_text = nullptr;      // owned by the element
    CInterfaceSurface* m_caption = nullptr;   // owned by the element
    CInterfaceModel* m_model = nullptr;       // owned by the element
};
