// The daily card-transaction log: Log/TransactionResponses-yyyymmdd.log in the
// home folder. One line per call: "[yyyy-mm-dd hh:nn:ss] " + the key padded
// with blanks to 22 characters (a longer key whole) + " " + the text,
// unchanged. The log never fails its caller: any error drops the line.
//
// Lock order: the card-terminal lock is taken before this log's lock (the
// manager's log sink writes while a transaction holds the terminal).
#pragma once

#include <mutex>
#include <string>

namespace kv {

class TTransactionLog {
public:
    void Write(const std::string& AKey, const std::string& AText);
    // The file of today (the folder is made when missing).
    static std::string FilePath();
    // The line without its line end, as Write appends it.
    static std::string FormatLine(const std::string& ATime, const std::string& AKey,
                                  const std::string& AText);

private:
    std::mutex FTxLogLock;
};

}  // namespace kv
