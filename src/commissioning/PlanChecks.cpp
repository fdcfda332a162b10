#include "PlanChecks.h"

#include "ModuleList.h"
#include "Values.h"

#include <algorithm>

namespace nerit {

namespace {

using Kind = PlanProblem::Kind;

// What a module ends with once the plan is carried out.
struct Ending {
    AddressFields fields;
    MacBytes mac; // as it answered the scan, to name it
    int line = 0; // 0: a module the plan leaves alone
    // A row whose module did not answer ends only with what the row sets.
    bool ipKnown = true;
    bool macKnown = true;
};

// Judges rows that each name their module's MAC address, row by row, against the modules
// that answered and what every module ends with.
class Judge {
public:
    Judge(const std::vector<PlanRow> &rows, const std::vector<DiscoveryReply> &answered)
        : rows_(rows), answered_(answered)
    {
        for (const PlanRow &row : rows_) {
            const auto module = ModuleOf(row, answered_);
            modules_.push_back(module ? std::optional(module->reply) : std::nullopt);
        }
        // Every module that answered and that the plan leaves alone, then the plan's rows.
        for (const DiscoveryReply &reply : answered_) {
            if (std::find(modules_.begin(), modules_.end(), reply) == modules_.end())
                endings_.push_back({FieldsOf(reply), reply.MacAddress, 0, true, true});
        }
        firstRowEnding_ = endings_.size();
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const bool found = modules_[i].has_value();
            const AddressFields current = found ? FieldsOf(*modules_[i]) : AddressFields{};
            endings_.push_back({TargetOf(rows_[i], current), *rows_[i].mac, rows_[i].line,
                                found || rows_[i].ip.has_value(),
                                found || rows_[i].newMac.has_value()});
        }
    }

    std::vector<PlanProblem> Problems()
    {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (ListedTwice(i))
                continue;
            Identity(i);
            Values(i);
            Clashes(i);
            MacChangeReach(i);
        }
        std::stable_sort(problems_.begin(), problems_.end(),
                         [](const auto &a, const auto &b) { return a.line < b.line; });
        return problems_;
    }

private:
    PlanProblem &Add(std::size_t i, Kind kind)
    {
        PlanProblem &p = problems_.emplace_back();
        p.line = rows_[i].line;
        p.kind = kind;
        p.mac = *rows_[i].mac;
        return p;
    }

    PlanProblem &Involving(std::size_t i, Kind kind, const Ending &other)
    {
        PlanProblem &p = Add(i, kind);
        p.other = other.mac;
        p.otherLine = other.line;
        return p;
    }

    const Ending &EndingOf(std::size_t i) const { return endings_[firstRowEnding_ + i]; }

    bool ListedTwice(std::size_t i)
    {
        const auto end = rows_.begin() + static_cast<long>(i);
        const auto earlier = std::find_if(rows_.begin(), end,
                                          [&](const PlanRow &r) { return r.mac == rows_[i].mac; });
        if (earlier == end)
            return false;
        Add(i, Kind::ListedTwice).otherLine = earlier->line;
        return true;
    }

    // Whether the row's MAC address names one module that answers as the row expects.
    void Identity(std::size_t i)
    {
        const auto sameMac = WithMac(answered_, *rows_[i].mac);
        if (sameMac.size() > 1) {
            Add(i, Kind::NotOneModule).settings = std::ssize(sameMac);
        } else if (sameMac.size() == 1 && !modules_[i]) {
            PlanProblem &p = Add(i, Kind::OtherDeviceId);
            p.answeredId = sameMac.front().DeviceId;
            p.deviceId = *rows_[i].deviceId;
        } else if (!modules_[i]) {
            Add(i, Kind::NotAnswering);
        }
    }

    void Values(std::size_t i)
    {
        const PlanRow &row = rows_[i];
        const std::optional<AddressFields> current =
            modules_[i] ? std::optional(FieldsOf(*modules_[i])) : std::nullopt;
        for (const ValueProblem &unsafe : ChangeProblems(row.ip, row.mask, row.newMac, current))
            Add(i, Kind::UnsafeValue).unsafe = unsafe;
    }

    // Two modules that would end with one IP or one MAC address.
    void Clashes(std::size_t i)
    {
        const PlanRow &row = rows_[i];
        const Ending &mine = EndingOf(i);
        // Each pass is over every module, so a row that sets no such value skips it.
        if (row.ip) {
            for (const Ending &other : endings_) {
                if (&other != &mine && other.mac != mine.mac && other.ipKnown &&
                    other.fields.IpAddress == *row.ip)
                    Involving(i, Kind::SameIp, other).ip = *row.ip;
            }
        }
        if (row.newMac) {
            for (const Ending &other : endings_) {
                if (&other != &mine && other.mac != mine.mac && other.macKnown &&
                    other.fields.MacAddress == *row.newMac)
                    Involving(i, Kind::SameMac, other).newMac = *row.newMac;
            }
        }
    }

    // A MAC change goes to whatever answers at the module's IP address and mask: every other
    // module there, and every one an earlier row moves there, would take it too.
    void MacChangeReach(std::size_t i)
    {
        const PlanRow &row = rows_[i];
        if (!row.newMac || !modules_[i] || *row.newMac == modules_[i]->MacAddress)
            return;
        const AddressFields module = FieldsOf(*modules_[i]);
        for (const DiscoveryReply &other : answered_) {
            if (other.MacAddress != module.MacAddress &&
                ReachedByMacChange(FieldsOf(other), module)) {
                PlanProblem &p = Add(i, Kind::MacChangeReachesOther);
                p.other = other.MacAddress;
                p.ip = other.IpAddress;
                p.mask = other.IpMask;
            }
        }
        for (std::size_t j = 0; j < i; ++j) {
            const Ending &earlier = EndingOf(j);
            if (modules_[j] && earlier.mac != *row.mac &&
                ReachedByMacChange(earlier.fields, module)) {
                PlanProblem &p = Involving(i, Kind::MacChangeReachesEarlier, earlier);
                p.ip = earlier.fields.IpAddress;
                p.mask = earlier.fields.IpMask;
            }
        }
    }

    const std::vector<PlanRow> &rows_;
    const std::vector<DiscoveryReply> &answered_;
    // The module each row stands for, where one answered.
    std::vector<std::optional<DiscoveryReply>> modules_;
    std::vector<Ending> endings_;
    std::size_t firstRowEnding_ = 0;
    std::vector<PlanProblem> problems_;
};

} // namespace

std::vector<PlanProblem> JudgePlan(const std::vector<PlanRow> &rows,
                                   const std::vector<DiscoveryReply> &answered)
{
    std::vector<PlanRow> named;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(named),
                 [](const PlanRow &row) { return row.mac.has_value(); });
    return Judge(named, answered).Problems();
}

QStringList CheckPlan(const std::vector<PlanRow> &rows,
                      const std::vector<DiscoveryReply> &answered)
{
    return WordPlanProblems(JudgePlan(rows, answered));
}

std::vector<PlanProblem> ChooseAndJudge(std::vector<PlanRow> &rows,
                                        const std::vector<DiscoveryReply> &answered,
                                        const std::vector<CarriedOut> &journal)
{
    std::vector<PlanProblem> problems = ChooseByIp(rows, answered, journal);
    const std::vector<PlanProblem> judged = JudgePlan(rows, answered);
    problems.insert(problems.end(), judged.begin(), judged.end());
    std::stable_sort(problems.begin(), problems.end(),
                     [](const PlanProblem &a, const PlanProblem &b) { return a.line < b.line; });
    return problems;
}

} // namespace nerit
