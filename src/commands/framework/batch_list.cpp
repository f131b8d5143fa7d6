/*
 * Reads, writes and runs lists of batch jobs. Loading turns XML into commands, using each
 * command's own parameter description to read attribute text as typed values, and replaces the
 * entries once the whole file has proved good; saving refuses a job that a load would refuse. A
 * local run asks about scripts, checks the planned files of the whole batch, then works through
 * the jobs chunk by chunk and keeps a count for each. The network road passes through the same
 * chunk and output checks but produces records instead of steps. Failures travel as text or
 * counts, and exceptions are mostly caught at the step or file they belong to.
 */
#include "commands/framework/batch_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "commands/framework/command_types.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/utf8.h"
#include "foundation/xml_document.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/task.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

// Indexed by the target number in save, so the order must follow the target constants. readJob
// compares against the same words written out there, so a renamed word has to change in both
// places.
const char* const kTargetNames[] = {"list", "all", "unprocessed"};

// Bounds of the XML reader for a batch file: the text as bounded above, and a node budget that
// admits every job with every parameter.
constexpr std::uint64_t kMaxNodes =
    16 + BatchList::kMaxJobs * (4 + 4 * BatchList::kMaxParamsPerJob);

// The class name less "Command": the name under which a class without a job name is written.
std::string writtenName(int type) {
    // The first seven characters are dropped, so "CommandFoo" gives "Foo"; a class name of seven
    // characters or fewer is returned whole. readJob accepts this name for a command whose own
    // name is empty.
    const std::string className = commandTypeClassName(type);
    return className.size() > 7 ? className.substr(7) : className;
}

// How the text of one parameter of a batch file is read, learned from the job's description: as
// a text, or as ";"-joined fields (one, or a list) of one kind of number, each in its range.
struct ParamForm {
    enum class Element { Text, Signed, Unsigned, Real };
    Element element = Element::Text;
    // Whether more than one field is allowed. A list that happens to have one field is still
    // valid.
    bool list = false;
    bool single = false;  // a Real read as the float a float field keeps
    // The inclusive range of a field: Signed in [low, high], Unsigned in [0, top], Real in
    // [least, most] (finite); a key two tasks describe takes the range both allow.
    std::int64_t low = 0;
    std::int64_t high = 0;
    std::uint64_t top = 0;
    double least = 0;
    double most = 0;
};

// The form of each parameter a job describes (AbstractCommand::visitParams), by key.
class ParamForms : public ParamVisitor {
  public:
    // Filled by the visit. The visitor methods below leave the value references they receive
    // unread and unchanged, so visiting a live command does not alter it.
    std::map<std::string, ParamForm> forms;

    // To the reader of the file a flag is an integer like any other; what number it takes is
    // settled when the command receives it.
    void flag(const char* key, bool&) override { integral(key, kInt32Min, kInt32Max, false); }
    void integer(const char* key, std::int32_t&, std::int32_t min, std::int32_t max) override {
        integral(key, min, max, false);
    }
    void count(const char* key, std::uint64_t&, std::uint64_t max) override {
        natural(key, max, false);
    }
    void entityKey(const char* key, std::uint32_t&) override { natural(key, kUInt32Max, false); }
    // A float field is read as the float its text rounds to, within the float's range, so that
    // it never becomes an infinity and every float written comes back (3.40282347e+38 too); its
    // bounds are rounded alike (floatParamAccepts), so the float nearest 1e-6 is no less than 1e-6.
    void real(const char* key, float&, double min, double max) override {
        // The task's range is cut to the float's own: a described maximum of 1e300 becomes about
        // 3.4e38.
        number(key, std::max(min, -kFloatMax), std::min(max, kFloatMax), false);
        // Has to follow number(), because a fresh form or one that changes its kind is reset
        // there, and this mark with it.
        forms[key].single = true;
    }
    void real(const char* key, double&, double min, double max) override {
        number(key, min, max, false);
    }
    void keySet(const char* key, std::set<std::uint32_t>&) override {
        natural(key, kUInt32Max, true);
    }
    void classSet(const char* key, std::set<std::int32_t>&) override {
        integral(key, kInt32Min, kInt32Max, true);
    }
    // Joined paths stay one text here, and the command splits them when it takes its parameters.
    // Any number form noted earlier for the key is replaced.
    void paths(const char* key, std::vector<std::string>&, PathsJoin) override {
        forms[key] = ParamForm{};
    }
    // Leaves no form behind: a required key is described by its own call, and its absence is
    // noticed by the command's checks.
    void required(const char*) override {}
    void text(const char* key, std::string&, std::size_t) override { forms[key] = ParamForm{}; }
    // An alias gets an entry under its own key, so a file that uses it is not refused for an
    // unknown parameter.
    void alias(const char* key, std::int32_t&, std::int32_t min, std::int32_t max) override {
        integral(key, min, max, false);
    }
    // The form has no place for a count, so the four of a box are not part of what is noted here.
    void box(const char* key, std::array<double, 4>&) override {
        number(key, -kDoubleMax, kDoubleMax, true);
    }
    void reals(const char* key, std::vector<double>&) override {
        number(key, -kDoubleMax, kDoubleMax, true);
    }
    // The condition is ignored, so the key is known whatever state the freshly made command is in.
    void realsWhen(const char* key, std::vector<double>& value, bool) override {
        reals(key, value);
    }

  private:
    static constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
    static constexpr std::uint64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();
    static constexpr double kFloatMax = std::numeric_limits<float>::max();
    static constexpr double kDoubleMax = std::numeric_limits<double>::max();

    // The form of `key`, its range the widest of its element when no earlier visit set one.
    ParamForm& formOf(const char* key, ParamForm::Element element, bool list) {
        // try_emplace leaves an existing entry alone, which is how a second visit of the same key
        // meets the range of the first.
        const auto [it, fresh] = forms.try_emplace(key);
        ParamForm& form = it->second;
        // A key seen again as another kind starts over with the widest range, since limits of one
        // kind mean nothing to another; the last kind visited wins.
        if (fresh || form.element != element) {
            form.element = element;
            form.low = std::numeric_limits<std::int64_t>::min();
            form.high = std::numeric_limits<std::int64_t>::max();
            form.top = std::numeric_limits<std::uint64_t>::max();
            form.least = -kDoubleMax;
            form.most = kDoubleMax;
            form.single = false;
        }
        form.list = list;
        return form;
    }
    // Narrows the range already noted instead of replacing it: if one task allows 1 to 10 and a
    // later one 5 to 20, the form ends as 5 to 10.
    void integral(const char* key, std::int64_t min, std::int64_t max, bool list) {
        ParamForm& form = formOf(key, ParamForm::Element::Signed, list);
        form.low = std::max(form.low, min);
        form.high = std::min(form.high, max);
    }
    void natural(const char* key, std::uint64_t max, bool list) {
        ParamForm& form = formOf(key, ParamForm::Element::Unsigned, list);
        form.top = std::min(form.top, max);
    }
    void number(const char* key, double min, double max, bool list) {
        ParamForm& form = formOf(key, ParamForm::Element::Real, list);
        form.least = std::max(form.least, min);
        form.most = std::min(form.most, max);
    }
};

// The bytes of a file's text that a message shows.
constexpr std::size_t kShownTextBytes = 64;

// A text of the file as a message quotes it: at most kShownTextBytes of it (whole characters),
// valid UTF-8, control bytes as '?'.
std::string quotedText(std::string_view text) {
    // Cut first and repaired afterwards, so the repair works on a bounded piece however long the
    // text of the file is.
    std::string shown = utf8::repaired(utf8::truncated(text, kShownTextBytes));
    for (char& c : shown) {
        // The cast matters where char is signed: the bytes of a multi-byte character would be
        // negative there, compare below 0x20 and turn into '?'.
        const auto u = static_cast<unsigned char>(c);
        c = u < 0x20 || u == 0x7F ? '?' : c;
    }
    // The dots depend on the length of the original text, so 64 bytes are shown plain and 65 bytes
    // are marked as cut.
    return "\"" + shown + (text.size() > kShownTextBytes ? "...\"" : "\"");
}

// The classic locale keeps the digits free of group separators, whatever global locale the program
// has set.
template <class T>
std::string rangeText(T low, T high) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << low << " to " << high;
    return text.str();
}

// One field read whole as `form` takes it: the number, or why it is none (empty when it is).
struct ParamFieldReading {
    // Only the member of the form's kind is filled; the others stay zero.
    std::int64_t integral = 0;
    std::uint64_t natural = 0;
    double real = 0;
    std::string why;
};

// Does not throw; a refusal is the text in `why`, worded to follow the quoted field in the
// caller's message.
ParamFieldReading readField(std::string_view field, const ParamForm& form) {
    ParamFieldReading out;
    const char* first = field.data();
    const char* last = field.data() + field.size();
    // A number too large for its type still moves the pointer past its digits, so twenty nines
    // count as read whole and are reported as out of range, not as no integer. "12x" stops at the
    // x, and an empty field is an invalid argument; both fail here.
    const auto whole = [last](const std::from_chars_result& r) {
        return r.ec != std::errc::invalid_argument && r.ptr == last;
    };
    switch (form.element) {
        case ParamForm::Element::Signed: {
            const std::from_chars_result r = std::from_chars(first, last, out.integral);
            if (!whole(r)) {
                out.why = "is not an integer";
            } else if (r.ec != std::errc() || out.integral < form.low || out.integral > form.high) {
                out.why = "is outside " + rangeText(form.low, form.high);
            }
            break;
        }
        case ParamForm::Element::Unsigned: {
            // A '-' before the digits is a negative number, which no unsigned field holds.
            const bool negative = first != last && *first == '-';
            const std::from_chars_result r =
                std::from_chars(negative ? first + 1 : first, last, out.natural);
            if (!whole(r)) {
                out.why = "is not an unsigned integer";
            } else if (negative || r.ec != std::errc() || out.natural > form.top) {
                out.why = "is outside " + rangeText<std::uint64_t>(0, form.top);
            }
            break;
        }
        case ParamForm::Element::Real: {
            const std::from_chars_result r = std::from_chars(first, last, out.real);
            if (!whole(r)) {
                out.why = "is not a number";
                break;
            }
            if (r.ec != std::errc()) {
                out.why = "is beyond the range of a number";
                break;
            }
            // from_chars accepts words such as "inf" and "nan", so a successful read does not yet
            // mean a usable number.
            if (!std::isfinite(out.real)) {
                out.why = "is not a finite number";
                break;
            }
            // A float field keeps the float the text rounds to, checked as the task checks it.
            const bool inside = form.single ? floatParamAccepts(out.real, form.least, form.most)
                                            : out.real >= form.least && out.real <= form.most;
            if (!inside) {
                out.why = "is outside " + rangeText(form.least, form.most);
            } else if (form.single) {
                // Keeps the rounded value, so 0.1 goes on as the nearest float, about
                // 0.10000000149, and is the same number that the field will hold.
                out.real = static_cast<float>(out.real);
            }
            break;
        }
        case ParamForm::Element::Text:
            break;
    }
    return out;
}

// The parameter text of a file as the tagged value the job's tasks read: a text as it is; the
// fields of a number form read whole, each a number of its kind in its range. Fails:
// task_parameter_error naming `key` and quoting the text, and the field where it differs.
Variant typedValue(const std::string& key, const std::string& text, const ParamForm& form) {
    // A text is passed on before any splitting, so a semicolon in a path is part of the path.
    if (form.element == ParamForm::Element::Text) {
        return Variant(text);
    }
    // Every field adds one element to all three vectors, so their sizes agree and any of them
    // gives the number of fields; the one matching the form's kind is used at the end.
    std::vector<int> integrals;
    std::vector<unsigned long long> naturals;
    std::vector<double> reals;
    for (std::size_t start = 0;;) {
        // Without a further separator the find gives npos and the minimum makes it the end of the
        // text. "1;2;3" yields fields at 0, 2 and 4. "5;" yields "5" and an empty field, which the
        // number forms refuse, as they do an empty text.
        const std::size_t end = std::min(text.find(';', start), text.size());
        const std::string_view field(text.data() + start, end - start);
        const ParamFieldReading reading = readField(field, form);
        if (!reading.why.empty()) {
            // The whole text is added only when the field is a part of it: "3;x" is reported as
            // "x" in "3;x", while a lone "x" is quoted once.
            throw task_parameter_error(
                key, quotedText(field) +
                         (field.size() == text.size() ? "" : " in " + quotedText(text)) + " " +
                         reading.why);
        }
        // The cast loses nothing: the signed forms are all described within the 32-bit range, and
        // readField has already refused what lies outside.
        integrals.push_back(static_cast<int>(reading.integral));
        naturals.push_back(reading.natural);
        reals.push_back(reading.real);
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    // Comes after the loop, so a bad field is reported before a surplus one. "1;2" for a single
    // value is refused for holding 2 values.
    if (!form.list && reals.size() > 1) {
        throw task_parameter_error(key, quotedText(text) + " holds " +
                                            std::to_string(reals.size()) +
                                            " values where one is read");
    }
    switch (form.element) {
        case ParamForm::Element::Signed:
            // One field gives a plain number even where the form is a list, so a list key is
            // handed over as a scalar when it has one value.
            return integrals.size() == 1 ? Variant(integrals[0]) : Variant(integrals);
        case ParamForm::Element::Unsigned:
            return naturals.size() == 1 ? Variant(naturals[0]) : Variant(naturals);
        default:
            return reals.size() == 1 ? Variant(reals[0]) : Variant(reals);
    }
}

// A null `error` means that the caller does not want the text.
void setError(std::string* error, const std::string& text) {
    if (error != nullptr) {
        *error = text;
    }
}

// What a run that did not succeed left undone, in a line.
std::string failureSummary(const BatchRunResult& result, const std::vector<BatchJob>& jobs) {
    std::size_t failed = 0;
    std::size_t total = 0;
    std::string idle;
    std::string refused;
    // Stops at the shorter of the two lists, so results that cover fewer jobs than the batch are
    // still summed up.
    for (std::size_t j = 0; j < result.counts.size() && j < jobs.size(); ++j) {
        const BatchJobCount& count = result.counts[j];
        failed += count.failed;
        total += count.total;
        if (count.noChunk) {
            idle += (idle.empty() ? "" : ", ") + batchJobName(jobs[j], j);
        }
        if (!count.refused.empty()) {
            refused += (refused.empty() ? "" : ", ") + batchJobName(jobs[j], j);
        }
    }
    std::string text;
    // The count of steps is left out when it would say that none failed and an idle or refused job
    // is the real reason. When nothing else explains the failure it stays, as in "0 of 5 batch
    // steps failed; the project could not be saved".
    if (failed > 0 || (idle.empty() && refused.empty())) {
        text = std::to_string(failed) + " of " + std::to_string(total) + " batch steps failed";
    }
    if (!idle.empty()) {
        text += (text.empty() ? "" : "; ") + idle + " had no chunk to work on";
    }
    if (!refused.empty()) {
        text +=
            (text.empty() ? "" : "; ") + refused + " would have written chunks onto the same files";
    }
    return result.saveFailed ? text + "; the project could not be saved" : text;
}

// The parameters of job element `node` into `command`, or an exception saying why not.
void readJobParams(const XMLDocument::Node& node, AbstractCommand& command) {
    // The keys the job holds, from the description its parameters are written from: a
    // two-step job's keys of both steps, a command's keys beside its tasks'.
    ParamForms forms;
    // The description must be taken before the parameters are read, since it decides how the text
    // of each one is understood.
    command.visitParams(forms);
    ParamMap params;
    std::size_t count = 0;
    for (std::size_t i = 0; i < node.childCount(); ++i) {
        const std::shared_ptr<XMLDocument::Node> child = node.child(i);
        if (!child || child->name != "param") {
            continue;
        }
        // Counts elements and not different names, so repeated parameters use up the limit too.
        // Exactly the maximum is still accepted.
        if (++count > BatchList::kMaxParamsPerJob) {
            throw std::runtime_error("more than " + std::to_string(BatchList::kMaxParamsPerJob) +
                                     " parameters");
        }
        const std::string key = child->attribute("name");
        if (key.empty()) {
            throw std::runtime_error("a parameter without a name");
        }
        // Separates a job that has no parameters at all from a misspelt name, which gets the next
        // message.
        if (forms.forms.empty()) {
            throw std::runtime_error("the job takes no parameters");
        }
        const auto form = forms.forms.find(key);
        if (form == forms.forms.end()) {
            throw std::runtime_error("unknown parameter " + quotedText(key));
        }
        // A name given twice keeps its last value, though each of the values has to be readable.
        params[key] = typedValue(key, child->attribute("value"), form->second);
    }
    // The task's own checks: types, ranges, required keys, path syntax.
    command.setParameters(params);
}

// One job of the file as a command, or an exception saying why the file is refused, naming the
// job ("Job 3 (Build Mesh): ...", "Job 3: ..." while its kind is not known).
BatchJob readJob(const XMLDocument::Node& node, std::size_t index) {
    std::string where = "Job " + std::to_string(index + 1) + ": ";
    const std::string name = node.attribute("name");
    if (name.empty()) {
        throw std::runtime_error(where + "no job name");
    }
    std::shared_ptr<AbstractCommand> command;
    // A given type decides which command is made and the name must then agree with it; without a
    // type the name is looked up on its own.
    if (node.hasAttribute("type")) {
        const std::string typeText = node.attribute("type");
        int type = -1;
        const auto r = std::from_chars(typeText.data(), typeText.data() + typeText.size(), type);
        // The pointer test refuses trailing characters, so "12a" is not taken as 12.
        if (r.ec != std::errc() || r.ptr != typeText.data() + typeText.size()) {
            throw std::runtime_error(where + "invalid type " + quotedText(typeText));
        }
        command = createCommandByType(type);
        if (!command) {
            throw std::runtime_error(where + "no job of type " + typeText);
        }
        // A command with an empty name is written under its class name by save, so that name is
        // accepted here; for the others the name must match exactly.
        if (name != command->name() && !(command->name().empty() && name == writtenName(type))) {
            throw std::runtime_error(where + "type " + typeText + " is not the job " +
                                     quotedText(name));
        }
    } else {
        command = createCommandByName(name);
        if (!command) {
            throw std::runtime_error(where + "unknown job " + quotedText(name));
        }
    }
    BatchJob job;
    job.command = std::move(command);
    // confirmScripts asks about jobs with this mark alone; a job built within the program does not
    // carry it.
    job.fromFile = true;
    where = batchJobName(job, index) + ": ";
    try {
        readJobParams(node, *job.command);
        // Runs after the parameters are in place, and inside the try, so that its message gets the
        // job's number and title in front.
        job.command->checkNeededParams();
    } catch (const std::exception& e) {
        throw std::runtime_error(where + e.what());
    }
    const std::string target = node.attribute("target");
    // Any other word, and a missing attribute, means all chunks. For a list the chunk keys stay
    // empty, as the file has none to give, and load warns about it.
    job.target = target == "list"          ? TargetList
                 : target == "unprocessed" ? TargetUnprocessed
                                           : TargetAll;
    return job;
}

// Looks in the parameters as they would be written, so a command that writes no path gives an
// empty string.
std::string scriptPathOf(const BatchJob& job) {
    ParamMap params;
    job.command->parameters(params);
    const auto it = params.find("path");
    return it == params.end() ? std::string() : it->second.toString();
}

}  // namespace

bool BatchRunResult::succeeded() const {
    // A stop needs no test of its own, because runSteps counts the aborted step as failed. A job
    // of zero steps without a note, such as "unprocessed" with nothing left, counts as a success.
    return !saveFailed && std::all_of(counts.begin(), counts.end(), [](const BatchJobCount& count) {
        return count.failed == 0 && !count.noChunk && count.refused.empty();
    });
}

std::string batchJobName(const BatchJob& job, std::size_t index) {
    std::string step;
    if (job.command) {
        const QString title = commandTypeTitle(job.command->type());
        // The index counts from zero and the shown number from one, so index 2 may read "Job 3
        // (Build Mesh)". A type without a title appears as its number, and a job without a command
        // as "Job 3" alone.
        step = title.isEmpty() ? "type " + std::to_string(job.command->type())
                               : title.toUtf8().toStdString();
    }
    std::string name = "Job " + std::to_string(index + 1);
    return step.empty() ? name : name + " (" + step + ")";
}

std::string batchNoChunkFailure(const BatchJob& job, const std::shared_ptr<Workspace>& workspace,
                                const std::vector<std::shared_ptr<Chunk>>& targets) {
    // An empty answer means there is nothing to report. A document job has no chunks by nature, so
    // its empty target list is no failure.
    if (!targets.empty() || !job.command || job.command->scope() == DocumentCommand) {
        return std::string();
    }
    const std::string lead = "No chunk to work on: ";
    // The selection is looked at before the document, so a job with no chunk chosen is told to
    // choose one even when the document has none either.
    if (job.target == TargetList) {
        return lead + (job.chunkKeys.empty()
                           ? "its selection names no chunk; choose its chunks in Batch Process"
                           : "none of the chunks of its selection is in the document");
    }
    if (!workspace || workspace->chunkCount() == 0) {
        return lead + "the document has no chunk";
    }
    // "unprocessed" over chunks that all hold the product: nothing is left to do.
    return job.target == TargetUnprocessed ? std::string() : lead + "no chunk was found";
}

std::string noteNoChunk(const BatchJob& job, std::size_t index,
                        const std::shared_ptr<Workspace>& workspace,
                        const std::vector<std::shared_ptr<Chunk>>& targets, BatchJobCount& count) {
    // Logs and marks the count together, so the message a user sees and the summary built from the
    // counts agree; the caller decides from the returned text whether to go on.
    std::string why = batchNoChunkFailure(job, workspace, targets);
    if (!why.empty()) {
        logErr() << batchStepFailure(job, index, nullptr, why) << std::endl;
        count.noChunk = true;
    }
    return why;
}

// Tries out what a save and load would do to the job, without a file. An empty string means that
// no problem was found.
std::string batchJobFault(const BatchJob& job) {
    if (!job.command) {
        return std::string();
    }
    try {
        ParamMap params;
        job.command->parameters(params);
        // The parameters are set on a fresh command of the same type, so a refusal shows up
        // without touching the job itself.
        const std::shared_ptr<AbstractCommand> back = createCommandByType(job.command->type());
        if (back) {
            back->setParameters(params);
        }
        job.command->checkNeededParams();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

std::string batchOutputFailure(const BatchJob& job,
                               const std::vector<std::shared_ptr<Chunk>>& targets) {
    if (targets.empty() || !job.command || job.command->scope() == DocumentCommand) {
        return std::string();
    }
    try {
        // Looks at this one job by itself. Clashes between different jobs of a batch need
        // BatchOutputCheck, which remembers the earlier ones.
        job.command->checkChunkOutputs(targets);
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// Adds the job's planned files to a ledger that lives as long as this object. Call it in batch
// order and once per job within a pass; a second pass needs a new object, or the job would be held
// against its own earlier entry.
std::string BatchOutputCheck::take(const BatchJob& job, std::size_t index,
                                   const std::vector<std::shared_ptr<Chunk>>& targets) {
    if (targets.empty() || !job.command || job.command->scope() == DocumentCommand) {
        return std::string();
    }
    std::vector<std::string> reads;
    std::vector<PlannedOutput> writes;
    try {
        // Both plans are made before the ledger is touched, so a job whose planning throws leaves
        // no half entry behind.
        reads = job.command->plannedInputs(targets);
        writes = job.command->plannedOutputs(targets);
    } catch (const std::exception& e) {
        return e.what();
    }
    const std::string writer = batchJobName(job, index);
    // Stamped here because the job's number is known to the batch and not to the command that
    // planned the file.
    for (PlannedOutput& o : writes) {
        o.writer = writer;
    }
    return ledger_.take(reads, writes).text();
}

std::string noteRefused(const BatchJob& job, std::size_t index,
                        const std::vector<std::shared_ptr<Chunk>>& targets, BatchJobCount& count,
                        BatchOutputCheck& check) {
    // `check` carries the jobs before this one, so the caller must pass the same object through
    // the whole pass.
    std::string why = check.take(job, index, targets);
    if (!why.empty()) {
        logErr() << batchStepFailure(job, index, nullptr, why) << std::endl;
        count.refused = why;
    }
    return why;
}

BatchStepEnd runBatchStep(const BatchJob& job, std::size_t index,
                          const std::shared_ptr<Workspace>& workspace,
                          const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress) {
    // Turns exceptions into an end state so that one failed step does not end the batch. A stop by
    // the user is caught ahead of the general handler, because the caller treats the two
    // differently: after a stop no further step starts.
    try {
        if (job.command->scope() == DocumentCommand) {
            job.command->processDocument(workspace, progress);
        } else {
            job.command->processChunk(chunk, progress);
        }
        return BatchStepEnd::Done;
    } catch (const aborted& e) {
        logErr() << batchStepFailure(job, index, chunk, e.what()) << std::endl;
        return BatchStepEnd::Aborted;
    } catch (const std::exception& e) {
        logErr() << batchStepFailure(job, index, chunk, e.what()) << std::endl;
        return BatchStepEnd::Failed;
    }
}

bool saveBatchProject(const std::shared_ptr<Workspace>& workspace, int compressionLevel,
                      const ProgressCallback& progress, std::string* why) {
    TaskSaveProject save;
    // Writes to the path the project already has; runSteps makes sure that it is not empty before
    // it turns saving on.
    save.path = workspace->path();
    save.compressionLevel = compressionLevel;
    try {
        save.applyToDocument(workspace, progress);
        return true;
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        setError(why, e.what());
        return false;
    }
}

std::string batchStepFailure(const BatchJob& job, std::size_t index,
                             const std::shared_ptr<Chunk>& chunk, const std::string& why) {
    std::string line = "Error: " + batchJobName(job, index);
    if (chunk) {
        // A chunk is named by its label in quotes, or by its key when it has none, as in: Error:
        // Job 2 (Build Mesh) on chunk "North": reason.
        const std::string label = chunk->label();
        line += " on chunk " + (label.empty() ? std::to_string(chunk->key()) : "\"" + label + "\"");
    }
    return line + ": " + why;
}

bool BatchList::save(const std::string& path, std::string* error) const {
    XMLDocument doc("batchjobs");
    doc.root->setAttribute("version", kVersion);
    // Written only when set; load takes a missing attribute as false.
    if (save_project) {
        doc.root->setAttribute("save_project", "true");
    }
    try {
        // The document is built in memory and reaches the disk after the loop, so a job refused
        // here leaves an existing file as it was.
        for (std::size_t j = 0; j < entries.size(); ++j) {
            const BatchJob& entry = entries[j];
            const int type = entry.command->type();
            std::string name = entry.command->name();
            if (name.empty()) {
                name = writtenName(type);
            }
            const std::shared_ptr<AbstractCommand> ofType = createCommandByType(type);
            // Only a command of the table's own class for its type can be read back as itself.
            if (name.empty() || !ofType || ofType->name() != entry.command->name() ||
                typeid(*ofType) != typeid(*entry.command)) {
                setError(error, "A job of type " + std::to_string(type) +
                                    " cannot be written to a batch file");
                return false;
            }
            // Never a file that its load would refuse whole.
            if (const std::string fault = batchJobFault(entry); !fault.empty()) {
                setError(error, batchJobName(entry, j) + ": " + fault);
                return false;
            }
            const std::shared_ptr<XMLDocument::Node> job = doc.root->addChild("job");
            job->setAttribute("name", name);
            // Keeps the index into the name table in range; a number outside the known targets is
            // written as all.
            const int target = entry.target >= TargetList && entry.target <= TargetUnprocessed
                                   ? entry.target
                                   : TargetAll;
            job->setAttribute("target", kTargetNames[target]);
            job->setAttribute("type", std::to_string(type));
            ParamMap params;
            // Gives the values the command chooses to write, so a job left at its defaults may
            // have no param elements.
            entry.command->parameters(params);
            for (const auto& [key, value] : params) {
                const std::shared_ptr<XMLDocument::Node> param = job->addChild("param");
                param->setAttribute("name", key);
                param->setAttribute("value", value.toString());
            }
        }
    } catch (const std::exception& e) {
        setError(error, e.what());
        return false;
    }
    if (!doc.save(path)) {
        setError(error, "Can't write batch file " + path);
        return false;
    }
    return true;
}

// Works on local values until the whole file has been read, so a refused file leaves the present
// entries and the save setting unchanged.
bool BatchList::load(const std::string& path, std::string* error) {
    XMLDocument doc("batchjobs");
    std::string message;
    // Both limits apply while reading, so an oversized file is refused before any job is made from
    // it.
    if (doc.readFile(path, XMLLimits{kMaxFileBytes, kMaxNodes}, &message) !=
        XMLReadStatus::Parsed) {
        setError(error, message.empty() ? "Can't read batch file " + path : message);
        return false;
    }
    if (!doc.root || doc.root->name != "batchjobs") {
        setError(error, "Not a batch job file");
        return false;
    }
    // The version is compared as text and must be equal; neither older nor newer ones are
    // converted.
    if (doc.root->attribute("version") != kVersion) {
        logOut() << "Incompatible version" << std::endl;
        setError(error, "Incompatible version");
        return false;
    }
    const std::string saveText = doc.root->attribute("save_project", "false");
    // Three exact spellings mean yes, case included; anything else means no and is not an error.
    const bool saveProject = saveText == "yes" || saveText == "true" || saveText == "1";
    std::vector<BatchJob> jobs;
    try {
        for (std::size_t i = 0; i < doc.root->childCount(); ++i) {
            const std::shared_ptr<XMLDocument::Node> child = doc.root->child(i);
            if (!child || child->name != "job") {
                continue;
            }
            // Tested before the job is added, so a file of exactly kMaxJobs passes and the next
            // job element refuses the file as a whole.
            if (jobs.size() == kMaxJobs) {
                throw std::runtime_error("More than " + std::to_string(kMaxJobs) + " jobs");
            }
            // The size serves as the job's index, so messages count job elements and skip over
            // other children.
            jobs.push_back(readJob(*child, jobs.size()));
        }
    } catch (const std::exception& e) {
        setError(error, e.what());
        return false;
    }
    entries = std::move(jobs);
    save_project = saveProject;
    // A null workspace makes each chunk job with a list target count as unchosen, which fits here
    // because a loaded job has no keys. The result is a warning and the load still succeeds.
    const std::vector<std::size_t> unchosen = unchosenSelections(nullptr);
    if (!unchosen.empty()) {
        std::string names;
        for (const std::size_t j : unchosen) {
            names += (names.empty() ? "" : ", ") + batchJobName(entries[j], j);
        }
        logOut() << "Warning: " << path << ": " << names
                 << (unchosen.size() == 1 ? " applies" : " apply")
                 << " to a selection of chunks, which a batch file does not hold: choose the "
                    "chunks again, or a run leaves the job out and fails"
                 << std::endl;
    }
    return true;
}

std::vector<std::size_t> BatchList::unchosenSelections(
    const std::shared_ptr<Workspace>& workspace) const {
    std::vector<std::size_t> unchosen;
    for (std::size_t j = 0; j < entries.size(); ++j) {
        const BatchJob& job = entries[j];
        // Leaves the jobs that need no selection: document jobs, and those whose target is all or
        // unprocessed.
        if (!job.command || job.command->scope() == DocumentCommand || job.target != TargetList) {
            continue;
        }
        // The order matters, as the null test protects the lookup. A selection counts as chosen as
        // soon as one of its chunks is still in the document.
        if (!workspace || job.chunkKeys.empty() ||
            workspace->chunksByKeysNoLoad(job.chunkKeys).empty()) {
            unchosen.push_back(j);
        }
    }
    return unchosen;
}

std::vector<std::shared_ptr<Chunk>> BatchList::chunksOf(
    const BatchJob& job, const std::shared_ptr<Workspace>& workspace) {
    std::vector<std::shared_ptr<Chunk>> chunks;
    // A selection is taken as it stands, even if its chunks already hold the product; isProcessed
    // is asked for the unprocessed target alone.
    if (job.target == TargetList) {
        ChunkKeySet keys;
        for (std::int32_t key : job.chunkKeys) {
            keys.insert(key);
        }
        return workspace->chunksByKeys(keys);
    }
    for (std::size_t i = 0; i < workspace->chunkCount(); ++i) {
        std::shared_ptr<Chunk> chunk = workspace->chunkAt(i);
        // Judged at the moment of the call. As runSteps calls this when a job starts, what earlier
        // jobs have produced is taken into account.
        if (job.target == TargetUnprocessed && job.command->isProcessed(chunk)) {
            continue;
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

// A trial pass over all jobs before the first one starts, so a clash in the last job is found
// before hours of work on the others. It fills only the counts' refusal texts and runs no command.
bool BatchList::noteRefusedJobs(const std::shared_ptr<Workspace>& workspace,
                                std::vector<BatchJobCount>& counts) const {
    bool refused = false;
    BatchOutputCheck check;  // the batch as a whole, as it would start now
    for (std::size_t j = 0; j < entries.size() && j < counts.size(); ++j) {
        const BatchJob& job = entries[j];
        if (!job.command || job.command->scope() == DocumentCommand || !workspace) {
            continue;
        }
        std::vector<std::shared_ptr<Chunk>> targets;
        try {
            // Uses the chunks as they are now. A job may find others when its turn comes, which is
            // why runSteps checks again at each start.
            targets = chunksOf(job, workspace);
        } catch (const std::exception&) {
            continue;  // the job's own start meets it again and fails there
        }
        // The call stands left of the || on purpose: the other way round, the first refusal would
        // short-circuit it and later refused jobs would be neither logged nor noted.
        refused = !noteRefused(job, j, targets, counts[j], check).empty() || refused;
    }
    return refused;
}

// Goes through all jobs before any work begins, and stops at the first script that is not
// confirmed.
bool BatchList::confirmScripts(std::string* error) const {
    for (const BatchJob& entry : entries) {
        // The command asks (once per script, remembering a Yes), so its own run or records
        // that follow ask nothing more.
        if (entry.fromFile && entry.command->type() == CommandTypeRunScript &&
            !entry.command->confirmScript()) {
            setError(error, "Script not confirmed: " + scriptPathOf(entry));
            return false;
        }
    }
    return true;
}

bool BatchList::createTasks(std::vector<NetworkTask>& tasks,
                            const std::shared_ptr<Workspace>& workspace, std::string* error) const {
    if (!confirmScripts(error)) {
        return false;
    }
    // Records are gathered here first, so a failure at a later job hands the caller's vector back
    // unchanged.
    std::vector<NetworkTask> made;
    BatchOutputCheck check;
    try {
        for (std::size_t j = 0; j < entries.size(); ++j) {
            const BatchJob& entry = entries[j];
            bool ok = true;
            if (entry.command->scope() == DocumentCommand) {
                ok = entry.command->createDocumentTasks(made, workspace);
            } else if (entry.command->scope() == ChunkCommand) {
                const std::vector<std::shared_ptr<Chunk>> chunks = chunksOf(entry, workspace);
                if (chunks.empty()) {
                    // A record of no chunk would fail on every node; a job with nothing left
                    // to do sends none.
                    const std::string why = batchNoChunkFailure(entry, workspace, chunks);
                    if (!why.empty()) {
                        setError(error, batchJobName(entry, j) + ": " + why);
                        return false;
                    }
                    continue;
                }
                // Chunks are checked for clashes only once there are some; an empty choice has
                // been dealt with above.
                if (const std::string why = check.take(entry, j, chunks); !why.empty()) {
                    setError(error, batchJobName(entry, j) + ": " + why);
                    return false;
                }
                ok = entry.command->createChunkTasks(made, chunks);
            }
            // A false answer from the command means that it has no network form, and one such job
            // refuses the whole submission.
            if (!ok) {
                setError(error,
                         entry.command->title().toStdString() + " cannot run over the network");
                return false;
            }
        }
    } catch (const std::exception& e) {
        setError(error, e.what());
        return false;
    }
    tasks.insert(tasks.end(), made.begin(), made.end());
    return true;
}

// Throws when a script is not confirmed or when the runner itself fails. Failed steps do not throw
// out of here but are reported in the result.
BatchRunResult BatchList::runLocal(const std::shared_ptr<Workspace>& workspace,
                                   int compressionLevel) const {
    std::string error;
    if (!confirmScripts(&error)) {
        throw std::runtime_error(error);
    }
    BatchRunResult result;
    // Tells the exception thrown on purpose inside the job from any other that comes out of the
    // runner; the latter is passed on.
    bool stepsFailed = false;
    try {
        runCommandJob([&](const ProgressCallback& progress) {
            // The result is stored outside the job before anything is thrown, so the counts
            // survive the exception.
            result = runSteps(workspace, compressionLevel, progress);
            if (!result.succeeded()) {
                // The runner's end line gives a job that threw the exit code of a failure, as
                // the batch's own progress dialog gives a run whose steps failed; each failure
                // is logged already, so the run itself still ends here as done.
                stepsFailed = true;
                throw std::runtime_error(failureSummary(result, entries));
            }
        });
    } catch (const std::exception&) {
        if (!stepsFailed) {
            throw;
        }
    }
    return result;
}

BatchRunResult BatchList::runSteps(const std::shared_ptr<Workspace>& workspace,
                                   int compressionLevel, const ProgressCallback& progress) const {
    BatchRunResult result;
    // True while the project may still be written after a step. It needs a path to save to, and
    // once it turns false nothing in this method sets it back to true.
    bool saving = save_project && workspace && !workspace->path().empty();
    // Sized before the trial pass, which walks no further than the counts reach.
    result.counts.resize(entries.size());
    if (noteRefusedJobs(workspace, result.counts)) {
        return result;  // refused as a whole: no job starts
    }
    BatchOutputCheck check;  // what the jobs of this run planned when they started
    const std::size_t n = entries.size();
    for (std::size_t j = 0; j < n; ++j) {
        const BatchJob& job = entries[j];
        BatchJobCount& count = result.counts[j];
        // Each job gets an equal share of the progress: with four jobs, the second runs from 25 to
        // 50, and its chunks divide that part among them.
        const ProgressAdaptor jobPart(progress, 100.0 * j / n, 100.0 * (j + 1) / n);
        const bool document = job.command->scope() == DocumentCommand;
        std::vector<std::shared_ptr<Chunk>> targets;
        if (!document) {
            // Worked out when the job's turn comes, so chunks added or removed by earlier jobs are
            // respected. This happens after a stop as well, to know how many steps were left
            // undone.
            targets = chunksOf(job, workspace);
        }
        count.total = document ? 1 : targets.size();
        // With no chunk found, the || skips the output check. After a stop neither is asked, since
        // the job will not start and needs no message of its own.
        if (!result.aborted && (!noteNoChunk(job, j, workspace, targets, count).empty() ||
                                !noteRefused(job, j, targets, count, check).empty())) {
            saving = false;  // as after a failed step
        }
        // A refused job keeps its total but runs no step, so it shows up through its refusal text
        // and not through failed steps.
        for (std::size_t i = 0; i < count.total && count.refused.empty(); ++i) {
            if (result.aborted) {
                ++count.failed;  // never started after a stop
                continue;
            }
            const ProgressAdaptor step(jobPart, 100.0 * i / count.total,
                                       100.0 * (i + 1) / count.total);
            switch (runBatchStep(job, j, workspace, document ? nullptr : targets[i], step)) {
                case BatchStepEnd::Done:
                    ++count.done;
                    break;
                case BatchStepEnd::Aborted:
                    // The loops go on after a stop, but only to count the remaining steps as
                    // failed.
                    result.aborted = true;
                    [[fallthrough]];
                case BatchStepEnd::Failed:
                    ++count.failed;
                    saving = false;  // the file keeps the last state of steps that all succeeded
                    // Inside the switch this continues the loop over the steps, so the save below
                    // is skipped for a step that did not succeed.
                    continue;
            }
            if (saving) {
                // An empty range at 100 keeps the save from moving the step's progress back to its
                // start.
                const ProgressAdaptor quiet(step, 100, 100);
                saving = saveBatchProject(workspace, compressionLevel, quiet);
                // The project is saved after each good step, so a long batch that breaks off
                // leaves the work done so far on disk.
                result.saved = saving;
                result.saveFailed = !saving;  // and nothing more is saved
            }
        }
    }
    // Means that the file holds the final state. If two steps were saved and the third failed, the
    // file has the state after the second, and this becomes false.
    result.saved = result.saved && saving;
    return result;
}

}  // namespace orb
