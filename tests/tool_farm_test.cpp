// `tavro farm` and `tavro encode`: the chunks and their frame lists, the job script's quoting,
// what Slurm's answers read as, the refusals that send nothing, and a real one-node Slurm
// (tests/slurm_cluster.h) rendering the ring in chunks, resuming a cancelled chunk and
// making the movie.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/slurm_cluster.h"
#include "tests/tool_run.h"
#include "tools/farm/chunks.h"
#include "tools/farm/process.h"
#include "tools/farm/shell_quote.h"
#include "tools/farm/slurm.h"
#include "tools/frame_options.h"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using tool::farm::TaskState;

const std::string kRing = std::string(TAVRO_SOURCE_DIR) + "/examples/ring.json";

std::string Dir(const std::string& name) {
  const std::string dir = fs::path(Scratch(name)).lexically_normal().string();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string Frame(const std::string& dir, long long f) {
  char name[32];
  std::snprintf(name, sizeof name, "/ring.%04lld.png", f);
  return dir + name;
}

TEST(FarmChunks, FrameListsReadBackAsTheirFrames) {
  struct Case {
    std::vector<long long> frames;
    std::string text;
  } cases[] = {
      {{0, 1, 2, 3}, "0-3"},   {{7}, "7"},
      {{4, 5}, "4-5"},         {{1, 5}, "1,5"},
      {{0, 2, 4, 6}, "0-6x2"}, {{1, 5, 6, 7, 20}, "1,5-7,20"},
      {{-5, -4, -3}, "-5--3"}, {{0, 3, 6, 7, 8}, "0-6x3,7-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool::farm::FrameListText(c.frames), c.text);
    std::vector<long long> back;
    std::string error;
    ASSERT_TRUE(tool::ParseFrameList(c.text, &back, &error)) << c.text << ": " << error;
    EXPECT_EQ(back, c.frames) << c.text;
  }
}

TEST(FarmChunks, OnlyMissingFramesNotInFlightAreSent) {
  std::vector<long long> frames;
  for (long long f = 0; f < 25; ++f) frames.push_back(f);
  const auto chunks = tool::farm::SplitIntoChunks(frames, 10);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2], (std::vector<long long>{20, 21, 22, 23, 24}));
  // Chunk 0 whole, chunk 1 missing two frames, chunk 2 missing all but in flight save 24.
  const std::set<long long> missing = {13, 17, 20, 21, 22, 23, 24};
  const std::set<long long> in_flight = {20, 21, 22, 23};
  const auto tasks = tool::farm::PlanTasks(chunks, missing, in_flight);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].chunk, 1u);
  EXPECT_EQ(tasks[0].frames, (std::vector<long long>{13, 17}));
  EXPECT_EQ(tasks[1].chunk, 2u);
  EXPECT_EQ(tasks[1].frames, (std::vector<long long>{24}));
  EXPECT_TRUE(tool::farm::PlanTasks(chunks, {}, {}).empty());
}

TEST(FarmSlurm, ReadsTheStatesOfArrayTasks) {
  // As `scontrol -o show job` prints them: tasks that ran one record each, those not started
  // in one record; a movie job waiting for a failed one waits for ever.
  const std::string text =
      "JobId=9 ArrayJobId=8 ArrayTaskId=1 JobName=x JobState=FAILED Reason=NonZeroExitCode "
      "Dependency=(null) ExitCode=1:0 Command=/a b/render.sh\n"
      "JobId=10 ArrayJobId=8 ArrayTaskId=0 JobState=CANCELLED Reason=None ExitCode=0:15\n"
      "JobId=8 ArrayJobId=8 ArrayTaskId=2-3,5%2 JobState=PENDING Reason=Resources ExitCode=0:0\n"
      "JobId=11 JobName=movie JobState=PENDING Reason=DependencyNeverSatisfied ExitCode=0:0\n"
      "\n";
  const std::vector<TaskState> t = tool::farm::ParseSlurmJobs(text);
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].task, -1);  // the movie job
  EXPECT_FALSE(t[0].active);
  EXPECT_EQ(t[1].task, 0);
  EXPECT_EQ(t[1].state, "CANCELLED");
  EXPECT_EQ(t[1].reason, "");
  EXPECT_EQ(t[1].exit_code, "0:15");
  EXPECT_FALSE(t[1].active);
  EXPECT_EQ(t[2].task, 1);
  EXPECT_EQ(t[2].reason, "NonZeroExitCode");
  EXPECT_FALSE(t[2].ok);
  for (size_t i : {3u, 4u, 5u}) {
    EXPECT_TRUE(t[i].active);
    EXPECT_EQ(t[i].reason, "Resources");
  }
  EXPECT_EQ(t[5].task, 5);
  EXPECT_EQ(tool::farm::SlurmTime(1), "0-00:01:00");
  EXPECT_EQ(tool::farm::SlurmTime(3600 * 25 + 61), "1-01:02:00");
}

// The script as bash runs it: every hostile text reaches the program as the one argument it
// was, and nothing in it runs.
TEST(FarmSlurm, TheScriptQuotesEveryPathAndValue) {
  const std::string dir = Dir("farm_quote");
  const std::string marker = dir + "/ran";
  const std::vector<std::string> hostile = {"it's",
                                            "$(touch " + marker + ")",
                                            "`touch " + marker + "`",
                                            "a\nb; touch " + marker,
                                            "\"'\\$HOME",
                                            "; touch " + marker + " #",
                                            "-o",
                                            ""};
  tool::farm::Job job;
  job.name = "tavro-frames-test";
  job.chunks = {"0-4", "5-9"};
  job.log_folder = dir + "/logs %A";
  job.command = {tool::farm::Text("/usr/bin/printf"), tool::farm::Text("<%s>\\n")};
  for (const std::string& h : hostile) job.command.push_back(tool::farm::Text(h));
  job.command.push_back(tool::farm::Arg{tool::farm::Arg::kFrames, ""});
  job.command.push_back(tool::farm::Arg{tool::farm::Arg::kCores, ""});
  std::string script, error;
  const auto slurm = tool::farm::MakeSlurm();
  ASSERT_TRUE(slurm->Script(job, &script, &error)) << error;
  EXPECT_NE(script.find("#SBATCH --array=0-1\n"), std::string::npos) << script;
  // '%' in the folder is kept as itself, not taken for the job's number.
  EXPECT_NE(script.find("#SBATCH --output=\"" + dir + "/logs %%A/%A_%a.log\"\n"), std::string::npos)
      << script;
  { std::ofstream(dir + "/job.sh") << script; }
  const ToolRun run = [&] {
    const std::string out = dir + "/out.txt";
    const int status = std::system(("SLURM_ARRAY_TASK_ID=1 SLURM_CPUS_PER_TASK=3 bash '" + dir +
                                    "/job.sh' >'" + out + "' 2>&1")
                                       .c_str());
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ""};
  }();
  std::string expected;
  for (const std::string& h : hostile) expected += "<" + h + ">\n";
  expected += "<5-9>\n<3>\n";
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_FALSE(fs::exists(marker));

  // A folder sbatch could not carry on its directive line is refused, not written.
  job.log_folder = dir + "/a\"b";
  EXPECT_FALSE(slurm->Script(job, &script, &error));
  EXPECT_NE(error.find("cannot be named"), std::string::npos) << error;
}

// Stand-ins for Slurm's commands that answer as a working controller does and leave a mark
// when sbatch is run: bad input must leave none.
std::string FakeSlurm(const std::string& dir) {
  const std::string bin = dir + "/bin";
  fs::create_directories(bin);
  auto script = [&](const std::string& name, const std::string& body) {
    std::ofstream(bin + "/" + name) << "#!/bin/sh\n" << body << "\n";
    chmod((bin + "/" + name).c_str(), 0755);
  };
  script("sbatch", "touch '" + dir + "/submitted'; echo 1");
  script("scontrol",
         "case \"$1\" in ping) echo 'Slurmctld(primary) at localhost is UP' ;; "
         "show) echo 'MaxArraySize            = 8' ;; esac");
  script("sinfo", "echo render");
  return bin;
}

// The tool with bin first on its PATH.
ToolRun WithPath(const std::string& bin, const std::string& args) {
  const std::string saved = getenv("PATH");
  setenv("PATH", (bin + ":" + saved).c_str(), 1);
  ToolRun run = Tool(args);
  setenv("PATH", saved.c_str(), 1);
  return run;
}

TEST(FarmTool, BadInputGetsOneMessageAndSubmitsNothing) {
  const std::string dir = Dir("farm_refusals");
  const std::string bin = FakeSlurm(dir);
  const std::string out = "'" + dir + "/out/ring.####.png'";
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--chunk 0", "--chunk \"0\": expected a whole number of frames from 1"},
      {"--chunk ten", "--chunk \"ten\": expected a whole number"},
      {"--chunk -3", "--chunk \"-3\""},
      {"--chunk 5", "--chunk 5: 12 tasks to send, more than Slurm takes in one job (8)"},
      {"--frames 50-70", "frame 60 lies outside the composition (frames 0 to 59)"},
      {"--frames -1", "frame -1 lies outside the composition"},
      {"--cpus-per-task 0", "--cpus-per-task \"0\": expected a whole number from 1 to 1024"},
      {"--partition 'render;rm -rf x'", "--partition \"render;rm -rf x\": a Slurm partition"},
      {"--partition nightly",
       "--partition \"nightly\": Slurm has no such partition (it has render)"},
      {"--mem 4X", "--mem \"4X\": expected a whole number"},
      {"--time-limit 0", "--time-limit \"0\": expected seconds above 0"},
      {"--movie '" + dir + "/ring.gif'", "--movie \"" + dir + "/ring.gif\": expected a movie"},
      {"--depth 12", "--depth 12: expected 8, 16 or 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun run = WithPath(bin, "farm '" + kRing + "' -o " + out + " " + c.args);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("tavro farm: " + c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
    EXPECT_FALSE(fs::exists(dir + "/submitted"));
    EXPECT_FALSE(fs::exists(dir + "/out")) << "something was written";
  }
}

// The frames' names: a pattern that would give two frames one file, or one file for many.
TEST(FarmTool, APatternMustNameEveryFrameApart) {
  const std::string dir = Dir("farm_names");
  const std::string bin = FakeSlurm(dir);
  const struct {
    std::string output, message;
  } cases[] = {
      {dir + "/h/f." + std::string(40, '#') + ".png", "more than the 18 digits"},
      {dir + "/h/still.png", "one file for 60 frames"},
      {dir + "/h/ring.mp4", "--movie names the movie"},
      {"", "-o: the name is empty"},
  };
  for (const auto& c : cases) {
    const ToolRun run = WithPath(bin, "farm '" + kRing + "' -o '" + c.output + "'");
    EXPECT_EQ(run.exit_code, 1) << c.output;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir + "/submitted"));
    EXPECT_FALSE(fs::exists(dir + "/h"));
  }
}

TEST(FarmTool, WithoutSbatchOrAControllerNothingIsSubmitted) {
  const std::string dir = Dir("farm_no_slurm");
  const std::string args = "farm '" + kRing + "' -o '" + dir + "/out/ring.####.png'";
  // No Slurm on the PATH at all.
  const std::string tool =
      std::string("TAVRO_MODULE='") + TAVRO_MODULE_PATH + "' '" + TAVRO_TOOL_PATH + "' " + args;
  const std::string err = dir + "/err.txt";
  int status = std::system(("PATH=/nonexistent " + tool + " 2>'" + err + "' >/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFile(err).find("tavro farm: sbatch is not on the PATH"), std::string::npos)
      << ReadFile(err);
  EXPECT_FALSE(fs::exists(dir + "/out"));

  // Slurm's commands there, the controller not: a configuration naming a port nobody
  // listens on.
  if (tool::farm::FindOnPath("sbatch").empty())
    GTEST_SKIP() << "Slurm's commands are not installed";
  std::ofstream(dir + "/slurm.conf") << "ClusterName=none\nSlurmctldHost=localhost\n"
                                        "SlurmctldPort=9\nAuthType=auth/none\n"
                                        "NodeName=localhost CPUs=1\n"
                                        "PartitionName=p Nodes=ALL Default=YES\n";
  status = std::system(
      ("SLURM_CONF='" + dir + "/slurm.conf' " + tool + " 2>'" + err + "' >/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFile(err).find("tavro farm: the Slurm controller does not answer"),
            std::string::npos)
      << ReadFile(err);
  EXPECT_FALSE(fs::exists(dir + "/out"));
}

TEST(FarmTool, DryRunPrintsTheScriptsAndWritesNothing) {
  const std::string dir = Dir("farm_dry");
  const ToolRun run =
      Tool("farm '" + kRing + "' -o '" + dir + "/o'\\''ut/ring.####.png' --chunk 16 " +
           "--movie '" + dir + "/ring.mov' --mem 2G --time-limit 5 --dry-run");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (const std::string& line :
       {std::string("#SBATCH --array=0-3\n"), std::string("  3) frames='48-59' ;;\n"),
        std::string("#SBATCH --mem=2G\n"), std::string("#SBATCH --time=0-00:04:00\n"),
        std::string("#SBATCH --dependency=afterok:FRAMES_JOB_ID\n"),
        "'-o' '" + dir + "/o'\\''ut/ring.####.png'", std::string("'--frame-rate' '30/1'")})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  EXPECT_FALSE(fs::exists(dir + "/o'ut"));
}

// What `ffprobe` says of a movie: its frame count and rate.
std::string MovieFrames(const std::string& movie) {
  const std::string out = movie + ".probe";
  std::system(("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
               "stream=nb_read_frames,r_frame_rate -of csv=p=0 '" +
               movie + "' >'" + out + "' 2>&1")
                  .c_str());
  std::string text = ReadFile(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(EncodeTool, FramesOnDiskBecomeAMovieOrNothing) {
  const std::string dir = Dir("encode");
  ASSERT_EQ(Tool("render '" + kRing + "' --frames 0-9 -q -o '" + dir + "/ring.####.png'").exit_code,
            0);
  ToolRun run =
      Tool("encode '" + dir + "/ring.####.png' -o '" + dir + "/ring.mp4' --frame-rate 24");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Encoded 10 frames"), std::string::npos) << run.out;
  EXPECT_EQ(MovieFrames(dir + "/ring.mp4"), "24/1,10");
  run = Tool("encode '" + dir + "/ring.%04d.png' --frames 0-8x2 -o '" + dir +
             "/ring.mov' --frame-rate 30000/1001");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(MovieFrames(dir + "/ring.mov"), "30000/1001,5");

  // A frame missing, a rate that is none, a folder for a movie: a message, no movie, and
  // nothing left beside it.
  fs::remove(Frame(dir, 4));
  const struct {
    std::string args, message;
  } cases[] = {
      {"'" + dir + "/ring.####.png' -o '" + dir + "/bad.mp4'", "ring.0004.png"},
      {"'" + dir + "/ring.####.png' --frames 3-5 -o '" + dir + "/bad.mp4'", "frame 4: "},
      {"'" + dir + "/ring.####.png' -o '" + dir + "/bad.mp4' --frame-rate 0", "--frame-rate \"0\""},
      {"'" + dir + "/ring.####.png' -o '" + dir + "/bad.gif'", "expected a movie"},
      {"'" + dir + "/ring.png' -o '" + dir + "/bad.mp4'", "expected a numbered pattern"},
  };
  for (const auto& c : cases) {
    run = Tool("encode " + c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("bad"), std::string::npos) << e.path();
}

// SIGTERM at any moment of an encode, the encoder's finish included: the whole movie and exit
// code 0, or no movie and nothing beside the frames.
TEST(EncodeTool, AStopAtAnyMomentLeavesTheMovieWholeOrNothing) {
  const std::string dir = Dir("encode_stop");
  ASSERT_EQ(Tool("render '" + kRing + "' -q -o '" + dir + "/ring.####.png'").exit_code, 0);
  for (const char* delay : {"0.2", "0.4", "0.6", "0.8"}) {
    SCOPED_TRACE(delay);
    const std::string code = dir + "/code.txt";
    const std::string command = std::string("TAVRO_MODULE='") + TAVRO_MODULE_PATH + "' '" +
                                TAVRO_TOOL_PATH + "' encode '" + dir + "/ring.####.png' -q -o '" +
                                dir + "/ring.mov' 2>/dev/null & p=$!; sleep " + delay +
                                "; kill -TERM $p 2>/dev/null; wait $p; echo $? >'" + code + "'";
    ASSERT_EQ(std::system(("bash -c \"" + command + "\"").c_str()), 0);
    const int exit_code = std::stoi(ReadFile(code));
    fs::remove(code);
    size_t others = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() != ".png") ++others;
    if (exit_code == 0) {
      EXPECT_EQ(MovieFrames(dir + "/ring.mov"), "30/1,60");
      fs::remove(dir + "/ring.mov.probe");
      EXPECT_EQ(others, 1u);
    } else {
      EXPECT_TRUE(exit_code == 130 || exit_code == 143) << exit_code;
      EXPECT_EQ(others, 0u) << "a movie or a part of one is left";
    }
    fs::remove(dir + "/ring.mov");
  }
}

// The ring through a real Slurm of the test's own.
class FarmOnSlurm : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!cluster_.Start(&why)) {
      cluster_.Stop();
      GTEST_SKIP() << "no Slurm on this machine: " << why;
    }
    dir_ = Dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    setenv("TAVRO_FARM_POLL_SECONDS", "0.5", 1);
  }
  void TearDown() override { cluster_.Stop(); }

  std::string Farm(const std::string& args) const {
    return "farm '" + kRing + "' -o " + tool::farm::ShellQuote(Frames() + "/ring.####.png") + " " +
           args;
  }

  // The frames' folder: a name that a script quoting it badly would run.
  std::string Frames() const { return dir_ + "/it's $(touch " + dir_ + "/ran) farm"; }

  // Every frame as one machine renders it, on another number of threads than the tasks use.
  void ExpectFramesAsLocal(long long first, long long last) const {
    ASSERT_EQ(Tool("render '" + kRing + "' -q --threads 3 -o '" + dir_ + "/local/ring.####.png'")
                  .exit_code,
              0);
    for (long long f = first; f <= last; ++f) {
      const std::string got = ReadFile(Frame(Frames(), f));
      ASSERT_FALSE(got.empty()) << "frame " << f << " missing";
      EXPECT_TRUE(got == ReadFile(Frame(dir_ + "/local", f))) << "frame " << f << " differs";
    }
  }

  SlurmCluster cluster_;
  std::string dir_;
};

TEST_F(FarmOnSlurm, ChunksGiveTheLocalFramesAndTheMovie) {
  const ToolRun run = Tool(Farm("--chunk 16 --cpus-per-task 2 --partition render --movie '" + dir_ +
                                "/ring.mp4' --wait"));
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(": 60 frames in 4 tasks"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("60 of 60 frames written"), std::string::npos) << run.out;
  ExpectFramesAsLocal(0, 59);
  EXPECT_EQ(MovieFrames(dir_ + "/ring.mp4"), "30/1,60");
  EXPECT_FALSE(fs::exists(dir_ + "/ran"));
  // Nothing is left to send; the status says so.
  const ToolRun again = Tool(Farm("--chunk 16 --movie '" + dir_ + "/ring.mp4'"));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("Every frame is written"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("Submitted"), std::string::npos) << again.out;
}

TEST_F(FarmOnSlurm, ACancelledChunkAloneIsRenderedAgain) {
  // Tasks of four cores on a node of four run one after the other: the last is still
  // waiting when it is cancelled, while the others render.
  const ToolRun sent = Tool(Farm("--chunk 15 --cpus-per-task 4"));
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  const std::string id =
      sent.out.substr(sent.out.find("job ") + 4, sent.out.find(':') - sent.out.find("job ") - 4);
  ASSERT_EQ(std::system(("scancel '" + id + "_3'").c_str()), 0);
  const ToolRun waited = Tool(Farm("--status --wait"));
  EXPECT_EQ(waited.exit_code, 1) << waited.out << waited.err;
  EXPECT_NE(waited.out.find("45 of 60 frames written"), std::string::npos) << waited.out;
  EXPECT_NE(waited.out.find("missing: 45-59"), std::string::npos) << waited.out;
  EXPECT_NE(waited.out.find("job " + id + " task 3 (frames 45-59): "), std::string::npos)
      << waited.out;
  EXPECT_NE(waited.out.find("cancelled before it started"), std::string::npos) << waited.out;

  struct stat before[45];
  for (int f = 0; f < 45; ++f) ASSERT_EQ(stat(Frame(Frames(), f).c_str(), &before[f]), 0);
  const ToolRun resumed = Tool(Farm("--chunk 15 --cpus-per-task 4 --wait"));
  ASSERT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find(": 15 frames in 1 task "), std::string::npos) << resumed.out;
  const std::string script = ReadFile(Frames() + "/ring.farm/render.sh");
  EXPECT_NE(script.find("#SBATCH --array=0-0\n"), std::string::npos) << script;
  EXPECT_NE(script.find("  0) frames='45-59' ;;\n"), std::string::npos) << script;
  for (int f = 0; f < 45; ++f) {
    struct stat now {};
    ASSERT_EQ(stat(Frame(Frames(), f).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before[f].st_ino) << "frame " << f << " was written again";
    EXPECT_EQ(now.st_mtim.tv_nsec, before[f].st_mtim.tv_nsec) << "frame " << f;
  }
  ExpectFramesAsLocal(0, 59);
}

// A task stopped while it renders keeps the frames it finished; the run after it renders the
// rest of that chunk alone. The HD ring's frames take long enough (about 0.1 s each on one
// core) for the cancel to land inside the chunk.
TEST_F(FarmOnSlurm, ATaskCancelledWhileRenderingKeepsItsWholeFrames) {
  const std::string hd = std::string(TAVRO_SOURCE_DIR) + "/bench/ring_hd.json";
  const std::string farm = "farm '" + hd + "' --frames 0-59 -o '" + dir_ +
                           "/hd/ring.####.png' --chunk 20 --cpus-per-task 1";
  const ToolRun sent = Tool(farm);
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  const std::string id =
      sent.out.substr(sent.out.find("job ") + 4, sent.out.find(':') - sent.out.find("job ") - 4);
  const std::string first = Frame(dir_ + "/hd", 20), last = Frame(dir_ + "/hd", 39);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(first) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(first)) << "task 1 wrote no frame in a minute";
  ASSERT_EQ(std::system(("scancel '" + id + "_1'").c_str()), 0);
  ASSERT_FALSE(fs::exists(last)) << "task 1 ended before it was cancelled";
  const ToolRun waited = Tool(farm + " --status --wait");
  EXPECT_EQ(waited.exit_code, 1) << waited.out << waited.err;
  EXPECT_NE(waited.out.find("job " + id + " task 1 (frames 20-39): CANCELLED"), std::string::npos)
      << waited.out;

  std::vector<long long> kept;
  std::vector<struct stat> before;
  for (long long f = 0; f < 60; ++f) {
    struct stat st {};
    if (stat(Frame(dir_ + "/hd", f).c_str(), &st) != 0) {
      EXPECT_TRUE(f > 20 && f < 40) << "frame " << f << " is missing";
      continue;
    }
    kept.push_back(f);
    before.push_back(st);
  }
  ASSERT_LT(kept.size(), 60u);
  // No file but whole frames is left, not even a temporary one.
  for (const auto& e : fs::directory_iterator(dir_ + "/hd"))
    EXPECT_EQ(e.path().filename().string().rfind(".tavro", 0), std::string::npos) << e.path();

  const ToolRun resumed = Tool(farm + " --wait");
  ASSERT_EQ(resumed.exit_code, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find(": " + std::to_string(60 - kept.size()) + " frames in 1 task "),
            std::string::npos)
      << resumed.out;
  for (size_t i = 0; i < kept.size(); ++i) {
    struct stat now {};
    ASSERT_EQ(stat(Frame(dir_ + "/hd", kept[i]).c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, before[i].st_ino) << "frame " << kept[i] << " was written again";
  }
  // The frames of the task stopped and of the one after it are the frames of one machine.
  ASSERT_EQ(Tool("render '" + hd + "' -q --frames 20-39 --threads 4 -o '" + dir_ +
                 "/hd_local/ring.####.png'")
                .exit_code,
            0);
  for (long long f = 20; f < 40; ++f)
    EXPECT_TRUE(ReadFile(Frame(dir_ + "/hd", f)) == ReadFile(Frame(dir_ + "/hd_local", f)))
        << "frame " << f;
}

// A task that fails says why, in Slurm's words and its render's: here the project is gone
// by the time the tasks start.
TEST_F(FarmOnSlurm, AFailedTaskShowsSlurmsReasonAndItsMessage) {
  const std::string project = dir_ + "/ring.json";
  fs::copy_file(kRing, project);
  const std::string options = " -o '" + dir_ + "/gone/ring.####.png' --chunk 30 --cpus-per-task 4";
  const ToolRun sent = Tool("farm '" + project + "'" + options);
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  fs::rename(project, project + ".away");
  const ToolRun waited = Tool("farm '" + project + ".away'" + options + " --status --wait");
  EXPECT_EQ(waited.exit_code, 1);
  EXPECT_NE(waited.out.find("FAILED, NonZeroExitCode, exit code 1:0; log "), std::string::npos)
      << waited.out;
  EXPECT_NE(waited.out.find("ring.json: cannot open"), std::string::npos) << waited.out;
  EXPECT_NE(waited.err.find("not every frame is written"), std::string::npos) << waited.err;
}

}  // namespace
}  // namespace tavro::test
