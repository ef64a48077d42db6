#pragma once
// TModuleReader: a reader module on a serial port, behind the commands of UCommand1 when no
// simulated reader is configured. Every exchange with the module is bounded in time (the
// limits of ReaderProtocolUnit.h), so no command holds the reader longer than a few seconds.
//
// Results: VORSK_SUCCESS; VORSK_DEVICE_ERROR when no module answers, the port fails or a
// reply does not arrive whole with a good checksum in time; for a module that answers a
// failure, the negated status bytes SW1 SW2 SW3 taken as one number (no card -128, selection
// failed -129, read failed -65); VORSK_PHOTO_OPEN_ERROR when the card's files cannot be
// written.
//
// Not thread-safe: its owner (TReader) serialises the calls.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardRecordUnit.h"
#include "ReaderProtocolUnit.h"
#include "ReaderSettingsUnit.h"
#include "SerialPortUnit.h"

class TPhotoDecoder;

// The serial ports looked through when VorskReader.ini names none, as glob patterns, in order.
std::vector<std::string> DefaultPortPatterns();

class TModuleReader {
public:
    // portPatterns: the ports to look through (tests give their own).
    explicit TModuleReader(std::vector<std::string> portPatterns = DefaultPortPatterns());
    ~TModuleReader();
    TModuleReader(const TModuleReader&) = delete;
    TModuleReader& operator=(const TModuleReader&) = delete;

    // Finds the reader and keeps its port open: the port of settings.Port when it names one
    // (that port only); else the port that answered last, then each port of the patterns.
    // A port is the reader when it answers the module status with success; it then gets the
    // largest radio frame (its answer is not needed).
    int32_t Open(const TReaderSettings& settings);
    // Find card, then select card.
    int32_t Verify();
    // Reads text and photo; on success writes pathBase + ".txt" (the text record as
    // received), ".wlt" (the photo as received) and ".bmp" (decoded or the placeholder) and
    // gives the card. A record without a name or an identity number is a failed read
    // (VORSK_DEVICE_ERROR) that writes nothing.
    int32_t Read(const std::string& pathBase, const TReaderSettings& settings, TCard& card);
    void Close();

    // What the last Open found, for people: the port of the reader, or the ports asked and
    // why none was the reader.
    const std::string& LastOpenReport() const { return report_; }
    // The port that answered last (empty: none yet).
    const std::string& LastGoodPort() const { return lastGood_; }

private:
    // One command and its reply within limitMs; VORSK_SUCCESS, or a result as above.
    int32_t Exchange(const TModuleCommand& command, int limitMs, TModuleReply* reply = nullptr);
    // Opens path and asks it for the module status; why: the reason when it is not the reader.
    bool TryPort(const std::string& path, int baud, int limitMs, std::string& why);
    std::vector<std::string> ScanPorts() const;

    std::vector<std::string> portPatterns_;
    std::unique_ptr<TSerialPort> port_;
    std::string lastGood_;
    std::string report_;
    std::unique_ptr<TPhotoDecoder> decoder_;
};
