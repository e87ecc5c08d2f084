#!/usr/bin/env python3
"""kubernetes_test.py BUILD_DIR JOB_YAML

Reads the Indexed Job of examples/kubernetes and checks what Kubernetes
would run: a Job of completionMode Indexed with as many pods at once as
completions, each pod's container mounting a volume of a claim that is
ReadWriteMany, and a command that takes the shard its JOB_COMPLETION_INDEX
names out of as many shards as completions, with SOURCE and TARGET on the
mounted volume. Then runs that command as the pods would, all indices at
once, with JOB_COMPLETION_INDEX set, the volume's path replaced by a local
folder and BUILD_DIR's INCMIGRATE on PATH, on a generated archive: each
index runs its own shard, a pod whose INCMIGRATE fails ends in failure (so
that Kubernetes starts it again), and the result is that of one run of all
files, which INCMIGRATE --verify finds whole.
"""
import os
import re
import subprocess
import sys
import tempfile

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
INDEX = "JOB_COMPLETION_INDEX"


def fail(text):
    sys.exit(f"kubernetes_test: {text}")


def expect(condition, text):
    if not condition:
        fail(text)


def read_job(path):
    with open(path, encoding="utf-8") as file:
        documents = [d for d in yaml.safe_load_all(file) if d is not None]
    claims = {d["metadata"]["name"]: d for d in documents
              if d.get("kind") == "PersistentVolumeClaim"}
    jobs = [d for d in documents if d.get("kind") == "Job"]
    expect(len(jobs) == 1, f"{path} holds {len(jobs)} Jobs, not one")
    job = jobs[0]
    expect(job.get("apiVersion") == "batch/v1", "the Job is not of batch/v1")
    spec = job["spec"]
    expect(spec.get("completionMode") == "Indexed", "the Job is not Indexed")
    shards = spec.get("completions")
    expect(isinstance(shards, int) and shards >= 2,
           f"completions is {shards!r}, not a count of shards")
    expect(spec.get("parallelism") == shards,
           f"parallelism {spec.get('parallelism')} is not completions {shards}")
    pod = spec["template"]["spec"]
    expect(pod.get("restartPolicy") in ("OnFailure", "Never"),
           "the pod's restartPolicy is neither OnFailure nor Never")
    containers = pod["containers"]
    expect(len(containers) == 1, "the pod has not one container")
    container = containers[0]
    volumes = {v["name"]: v for v in pod.get("volumes", [])}
    mounts = container.get("volumeMounts", [])
    expect(len(mounts) == 1, "the container mounts not one volume")
    volume = volumes.get(mounts[0]["name"])
    expect(volume is not None and "persistentVolumeClaim" in volume,
           "the mounted volume is not a PersistentVolumeClaim")
    claim = claims.get(volume["persistentVolumeClaim"]["claimName"])
    expect(claim is not None, "the claim the volume names is not in the file")
    expect("ReadWriteMany" in claim["spec"].get("accessModes", []),
           "the claim is not ReadWriteMany: the pods of other nodes could not mount it")
    words = list(container.get("command", [])) + list(container.get("args", []))
    expect(words, "the container has no command")
    return shards, mounts[0]["mountPath"].rstrip("/"), words


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, job_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    incmigrate = os.path.join(build, "INCMIGRATE")
    shards, mount, words = read_job(job_file)
    command = " ".join(words)
    # $(JOB_COMPLETION_INDEX) as Kubernetes expands it in a command, or
    # $JOB_COMPLETION_INDEX / ${JOB_COMPLETION_INDEX} for a shell to expand.
    shard = re.search(r'--shard[= ]+"?(?:\$\(' + INDEX + r'\)|\$\{?' + INDEX +
                      r'\}?)/(\d+)"?(?=\s|$)', command)
    expect(shard is not None,
           f"the command does not give --shard {INDEX}/N: {command}")
    expect(int(shard[1]) == shards,
           f"the command takes shards of {shard[1]}, the Job runs {shards} pods")
    folders = list(dict.fromkeys(re.findall(re.escape(mount) + r'/[^"\'\s]+', command)))
    expect(len(folders) == 2,
           f"the command names not two folders below the volume's {mount}: {folders}")

    with tempfile.TemporaryDirectory() as scratch:
        volume = os.path.join(scratch, "volume")
        source, target = (volume + f[len(mount):] for f in folders)
        bin_folder = os.path.join(scratch, "bin")
        os.mkdir(bin_folder)
        os.symlink(incmigrate, os.path.join(bin_folder, "INCMIGRATE"))
        local = [w.replace(mount, volume).replace(f"$({INDEX})", "{index}")
                 for w in words]

        def start(index):
            environment = dict(os.environ, PATH=bin_folder + os.pathsep + os.environ["PATH"])
            environment[INDEX] = str(index)
            return subprocess.Popen([w.replace("{index}", str(index)) for w in local],
                                    env=environment, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        # No archive yet: INCMIGRATE fails, and so must the pod.
        pod = start(0)
        _, error = pod.communicate(timeout=60)
        expect(pod.returncode != 0,
               "the pod ends well when INCMIGRATE refused to run: " + error.decode())

        subprocess.run([os.path.join(build, "incarchive"), source, "400", "20000"],
                       check=True, timeout=120)
        single = os.path.join(scratch, "one run")
        status = subprocess.run([incmigrate, "--no-progress", source, single],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                timeout=300).returncode
        expect(status == 1, f"the single run exited {status}, not 1 (some files skipped)")

        pods = [start(index) for index in range(shards)]
        for index, pod in enumerate(pods):
            _, error = pod.communicate(timeout=300)
            text = error.decode(errors="replace")
            expect(pod.returncode == 0,
                   f"pod {index} ended with {pod.returncode}: {text}")
            expect(re.search(rf"^INCMIGRATE shard {index}/{shards}: .* 0 failed;", text, re.M),
                   f"pod {index} did not run shard {index}/{shards}: {text}")
        subprocess.run([sys.executable, os.path.join(HERE, "same_migration.py"),
                        single, target], check=True, timeout=300)
        verify = subprocess.run([incmigrate, "--verify", source, target],
                                capture_output=True, timeout=300)
        expect(verify.returncode == status and not verify.stdout,
               f"--verify exited {verify.returncode}, not {status}, or found faults: "
               + (verify.stdout + verify.stderr).decode(errors="replace"))
        print(verify.stderr.decode(errors="replace"), end="")
    print(f"kubernetes_test: {shards} pods ran their shards; passed")


if __name__ == "__main__":
    main()
